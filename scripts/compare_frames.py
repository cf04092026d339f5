#!/usr/bin/env python3
"""Compares two frames written by render_frame (the Linux and the Windows render
of the same frame through the same module).

The builds use different C runtimes (glibc's and msvcrt's maths), so a value may
differ in its last bits, and a pixel that sits on a rounding edge of the 10-bit
packed source frame may move by one level there; anything beyond that is a
fault. Prints the figures and a closing "N passed, N failed" line.
"""
import argparse
import math
import struct
import sys


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"TFXF":
        raise SystemExit("%s: not a render_frame picture" % path)
    w, h = struct.unpack_from("<ii", data, 4)
    values = struct.unpack_from("<%df" % (w * h * 4), data, 12)
    return w, h, values


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("linux")
    ap.add_argument("windows")
    ap.add_argument("--max-diff", type=float, default=2.0 / 1023.0,
                    help="largest difference allowed in one value")
    ap.add_argument("--max-share", type=float, default=0.001,
                    help="largest share of values allowed to differ by more than 1e-5")
    args = ap.parse_args()

    lw, lh, lv = read(args.linux)
    ww, wh, wv = read(args.windows)
    checks = []
    checks.append(((lw, lh) == (ww, wh), "same size (%d x %d, %d x %d)" % (lw, lh, ww, wh)))
    if (lw, lh) == (ww, wh):
        for label, values in (("Linux", lv), ("Windows", wv)):
            nonfinite = sum(1 for v in values if not math.isfinite(v))
            checks.append((nonfinite == 0, "no NaN or Inf in the %s render (%d)" % (label, nonfinite)))
        # A value that is not finite on either side counts as the largest difference.
        diffs = [abs(a - b) if math.isfinite(a) and math.isfinite(b) else math.inf for a, b in zip(lv, wv)]
        worst = max(diffs) if diffs else 0.0
        off = sum(1 for d in diffs if d > 1e-5)
        checks.append((worst <= args.max_diff, "largest difference %.3g (allowed %.3g)" % (worst, args.max_diff)))
        checks.append((off <= args.max_share * len(diffs),
                       "%d of %d values differ by more than 1e-5 (allowed %.2g%%)" % (off, len(diffs), args.max_share * 100)))
        checks.append((any(math.isfinite(v) and abs(v) > 1e-6 for v in lv), "the picture is not blank"))
    failed = 0
    for ok, what in checks:
        print(("  ok    " if ok else "  FAIL  ") + what)
        failed += 0 if ok else 1
    print("wine-render: %d passed, %d failed" % (len(checks) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
