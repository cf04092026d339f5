#!/usr/bin/env python3
"""The render tool (tools/render) driven as a user would, through the probe
module: bad option values, control ranges, input folders, the output folder,
progress lines and 16-bit frames."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

RENDER = os.environ.get("TANDRELL_RENDER", "")
PROBE = os.environ.get("TANDRELL_PROBE_MODULE", "")


def run(*args):
    p = subprocess.run([RENDER, *args], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, w, h, depth, pixel):
    """An RGB PNG whose pixel (x, y) holds pixel(x, y) = (r, g, b) at the given depth."""
    raw = b""
    for y in range(h):
        raw += b"\0"
        for x in range(w):
            for v in pixel(x, y):
                raw += struct.pack(">H", v) if depth == 16 else bytes([v])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, 2, 0, 0, 0))
                + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def read_png_rgba8(path):
    """Width, height and rows of an 8-bit RGBA PNG (as the tool writes them)."""
    data = open(path, "rb").read()
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert (depth, ctype) == (8, 6), (depth, ctype)
        elif kind == b"IDAT":
            idat += body
    raw, stride, rows, prev, i = zlib.decompress(idat), w * 4, [], bytearray(w * 4), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a, b, c = (line[x - 4] if x >= 4 else 0), prev[x], (prev[x - 4] if x >= 4 else 0)
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, rows


@unittest.skipUnless(RENDER and PROBE, "needs TANDRELL_RENDER and TANDRELL_PROBE_MODULE")
class RenderTool(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("TANDRELL_TEST_TMP") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="render_tool_", dir=base)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def folder(self, name):
        p = os.path.join(self.dir, name)
        os.makedirs(p, exist_ok=True)
        return p

    def test_bad_values_are_refused_with_the_range(self):
        out = os.path.join(self.dir, "never")
        cases = [
            (["--frames", "0"], '--frames takes a whole number from 1 to 1000000, got "0"'),
            (["--frames", "-3"], 'got "-3"'),
            (["--frames", "abc"], 'got "abc"'),
            (["--frames", "2x"], 'got "2x"'),
            (["--frames", ""], 'got ""'),
            (["--quality", "abc"], '--quality takes a whole number from 0 to 4, got "abc"'),
            (["--quality", "5"], '--quality takes a whole number from 0 to 4, got "5"'),
            (["--set", "mode=42"], "--set mode=42 is outside the control's range: choice 0 to 1"),
            (["--set", "mode=0.5"], "--set mode=0.5 is outside the control's range: choice 0 to 1"),
            (["--set", "gain=2.5"], "--set gain=2.5 is outside the control's range: 0 to 2"),
            (["--set", "reach=9"], "--set reach=9 is outside the control's range: 1 to 8, whole"),
            (["--set", "sizeReach=2"], "--set sizeReach=2 is outside the control's range: 0 or 1"),
            (["--set", "gain=nan"], "not a number in --set gain=nan"),
            (["--set", "nope=1"], 'unknown control "nope"'),
            (["--preset", "Nope"], 'unknown preset "Nope" for TANDRELL PROBE; presets: "Echo", "Probe", "Wild"'),
            (["--bogus"], "unknown option --bogus"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args)):
                rc, _, err = run("--module", PROBE, "--frames", "2", "--out", out, *args)
                self.assertEqual(rc, 2, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(os.path.join(out, "frame_0000.png")))

    def test_help_and_list_tell_the_options_presets_and_controls(self):
        rc, text, _ = run("--help")
        self.assertEqual(rc, 0)
        for option in ("--module PATH", "--preset NAME", "--set KEY=VALUE", "--quality N", "--input FOLDER",
                       "--frames N", "--out FOLDER", "--list"):
            self.assertIn(option, text)
        rc, text, err = run("--module", PROBE, "--list")
        self.assertEqual(rc, 0, err)
        self.assertIn('"Echo"', text)
        lines = {l.split()[0]: l for l in text.splitlines()[1:] if l.startswith("  ") and not l.startswith('  "')}
        self.assertIn("choice 0 to 1", lines["mode"])
        self.assertIn("1 to 8, whole, now 3", lines["reach"])
        self.assertIn("0 to 2, now 1", lines["gain"])

    def test_the_output_folder_is_cleared_of_old_frames_or_refused(self):
        out = self.folder("out")
        for name in ("frame_0000.png", "frame_0007.png", "contact.png"):
            open(os.path.join(out, name), "wb").close()
        rc, _, err = run("--module", PROBE, "--frames", "2", "--out", out)
        self.assertEqual(rc, 0, err)
        self.assertIn("removed 3 files of an earlier run", err)
        self.assertEqual(sorted(os.listdir(out)), ["contact.png", "frame_0000.png", "frame_0001.png"])

        mine = self.folder("mine")
        with open(os.path.join(mine, "notes.txt"), "w") as f:
            f.write("keep me")
        open(os.path.join(mine, "frame_0003.png"), "wb").close()
        rc, _, err = run("--module", PROBE, "--frames", "2", "--out", mine)
        self.assertEqual(rc, 2)
        self.assertIn('holds files that are not this tool\'s frames ("notes.txt")', err)
        self.assertEqual(sorted(os.listdir(mine)), ["frame_0003.png", "notes.txt"])

    def test_progress_is_a_line_a_frame_off_a_terminal_with_the_render_time(self):
        rc, text, err = run("--module", PROBE, "--frames", "3", "--out", self.folder("progress"))
        self.assertEqual(rc, 0, err)
        self.assertNotIn("\r", err)
        progress = [l for l in err.splitlines() if " frame " in l]
        self.assertEqual([l.split(" frame ")[1].split(",")[0] for l in progress], ["1/3", "2/3", "3/3"])
        self.assertIn("ms a frame in the render", text)

    def test_input_folders_name_what_they_skip(self):
        jpegs = self.folder("jpegs")
        for n in range(2):
            open(os.path.join(jpegs, "f%d.jpg" % n), "wb").close()
        rc, _, err = run("--module", PROBE, "--input", jpegs, "--out", self.folder("o1"))
        self.assertEqual(rc, 2)
        self.assertIn("no PNG frames in", err)
        self.assertIn("2 other files (2 of them JPEG: convert them to PNG): f0.jpg, f1.jpg", err)

        mixed = self.folder("mixed")
        for n in range(2):
            write_png(os.path.join(mixed, "f%d.png" % n), 8, 6, 8, lambda x, y: (10, 20, 30))
        open(os.path.join(mixed, "extra.jpeg"), "wb").close()
        rc, text, err = run("--module", PROBE, "--input", mixed, "--frames", "5", "--out", self.folder("o2"))
        self.assertEqual(rc, 0, err)
        self.assertIn("skipping 1 other files in %s (1 of them JPEG: convert them to PNG): extra.jpeg" % mixed, err)
        self.assertIn("--frames 5, but %s holds 2 frames: rendering 2" % mixed, err)
        self.assertIn("render: 2 frames of TANDRELL PROBE at 8x6", text)

        odd = self.folder("odd")
        write_png(os.path.join(odd, "a.png"), 8, 6, 8, lambda x, y: (0, 0, 0))
        write_png(os.path.join(odd, "b.png"), 9, 6, 8, lambda x, y: (0, 0, 0))
        rc, _, err = run("--module", PROBE, "--input", odd, "--out", self.folder("o3"))
        self.assertEqual(rc, 2)
        self.assertIn("b.png is 9x6, the clip is 8x6", err)

    def test_sixteen_bit_frames_keep_their_own_transfer(self):
        clip = self.folder("deep")
        levels = [0, 8192, 32768, 49152, 65535]
        for n in range(2):
            write_png(os.path.join(clip, "f%d.png" % n), 5, 3, 16, lambda x, y: (levels[x], levels[x], levels[4 - x]))
        out = self.folder("deep_out")
        rc, _, err = run("--module", PROBE, "--input", clip, "--set", "mix=0", "--out", out)  # the source itself
        self.assertEqual(rc, 0, err)
        w, h, rows = read_png_rgba8(os.path.join(out, "frame_0001.png"))
        self.assertEqual((w, h), (5, 3))
        want = [round(v / 65535 * 255) for v in levels]
        for y in range(h):
            self.assertEqual([rows[y][x * 4] for x in range(w)], want)
            self.assertEqual([rows[y][x * 4 + 2] for x in range(w)], want[::-1])


if __name__ == "__main__":
    unittest.main()
