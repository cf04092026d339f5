#!/usr/bin/env python3
"""The check scripts of scripts/ fed empty, missing and broken inputs.

Each case runs a script as CI runs it and expects it to fail (or, for the
control cases, to pass) with the line that names the fault."""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
MINGW_GCC = "x86_64-w64-mingw32-gcc"


def run(args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(args, capture_output=True, text=True, env=e, cwd=ROOT)
    return p.returncode, p.stdout + p.stderr


class Scratch(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("TANDRELL_TEST_TMP") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="check_scripts_", dir=base)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        p = os.path.join(self.dir, *parts)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        return p


class CheckAex(Scratch):
    def check_aex(self, windows, linux):
        return run([sys.executable, os.path.join(SCRIPTS, "check_aex.py"), "--windows", windows, "--linux", linux])

    def test_fails_on_missing_or_empty_build_folders(self):
        empty_win, empty_linux = self.path("win", "x"), self.path("linux", "x")
        os.makedirs(os.path.dirname(empty_win), exist_ok=True)
        cases = [
            ("missing folders", self.path("nowhere", "win"), self.path("nowhere", "linux"),
             "FAIL  the Windows build folder"),
            ("empty folders", os.path.dirname(empty_win), os.path.dirname(empty_linux),
             "FAIL  the Windows build %s holds .aex modules" % os.path.dirname(empty_win)),
            ("no Linux modules", os.path.dirname(empty_win), os.path.dirname(empty_linux),
             "FAIL  the Linux build %s holds module PiPLs" % os.path.dirname(empty_linux)),
        ]
        for what, win, linux, line in cases:
            with self.subTest(what):
                rc, out = self.check_aex(win, linux)
                self.assertEqual(rc, 1, out)
                self.assertIn(line, out)
                self.assertNotIn(" 0 failed", out)

    @unittest.skipUnless(shutil.which(MINGW_GCC), "needs the MinGW-w64 compiler (scripts/setup.sh --windows)")
    def test_exports_must_be_the_three_entry_points_only(self):
        entries = ["EffectMain", "PluginDataEntryFunction2", "xGPUFilterEntry"]
        cases = [
            ("the three entries", entries, "ok    exports nothing else"),
            ("one more export", entries + ["DebugHook"], "FAIL  exports nothing else; also exports: DebugHook"),
            ("an entry missing", entries[:2], "FAIL  exports xGPUFilterEntry"),
        ]
        for what, names, line in cases:
            with self.subTest(what):
                src = self.path(what, "m.c")
                with open(src, "w") as f:
                    for n in names:
                        f.write("__declspec(dllexport) int %s(void) { return 0; }\n" % n)
                win = os.path.dirname(self.path(what, "win", "x"))
                linux = os.path.dirname(self.path(what, "linux", "x"))
                os.makedirs(win, exist_ok=True)
                os.makedirs(linux, exist_ok=True)
                subprocess.run([MINGW_GCC, "-shared", "-o", os.path.join(win, "TandrellFX_TEST.aex"), src], check=True)
                with open(os.path.join(linux, "TandrellFX_TEST.pipl"), "wb") as f:
                    f.write(b"PiPL")
                rc, out = self.check_aex(win, linux)
                self.assertIn(line, out)
                self.assertEqual(rc, 1, out)  # no PiPL resource in any of them


class CheckWindows(unittest.TestCase):
    def test_fails_without_wine(self):
        rc, out = run(["bash", os.path.join(SCRIPTS, "check-windows.sh")], {"TANDRELL_WINE": "/nonexistent/wine64"})
        self.assertEqual(rc, 1, out)
        self.assertIn("check-windows: FAIL: wine64 is not installed (/nonexistent/wine64)", out)


def write_frame(path, w, h, values):
    with open(path, "wb") as f:
        f.write(b"TFXF" + struct.pack("<ii", w, h) + struct.pack("<%df" % len(values), *values))


class CompareFrames(Scratch):
    def test_flags_values_that_are_not_finite_on_either_side(self):
        w, h = 4, 3
        good = [0.25 + 0.01 * i for i in range(w * h * 4)]

        def spoiled(i, v):
            out = list(good)
            out[i] = v
            return out

        cases = [
            ("equal frames", good, good, 0, None),
            ("NaN in the Linux render", spoiled(5, math.nan), good, 1, "FAIL  no NaN or Inf in the Linux render (1)"),
            ("Inf in the Linux render", spoiled(0, math.inf), good, 1, "FAIL  no NaN or Inf in the Linux render (1)"),
            ("NaN in the Windows render", good, spoiled(7, math.nan), 1, "FAIL  no NaN or Inf in the Windows render (1)"),
            ("NaN on both sides", spoiled(9, math.nan), spoiled(9, math.nan), 1, "FAIL  largest difference inf"),
            ("one value off", good, spoiled(3, good[3] + 0.5), 1, "FAIL  largest difference 0.5"),
        ]
        for what, linux, windows, want_rc, line in cases:
            with self.subTest(what):
                lp, wp = self.path(what, "linux.raw"), self.path(what, "windows.raw")
                write_frame(lp, w, h, linux)
                write_frame(wp, w, h, windows)
                rc, out = run([sys.executable, os.path.join(SCRIPTS, "compare_frames.py"), lp, wp])
                self.assertEqual(rc, want_rc, out)
                if line:
                    self.assertIn(line, out)


class SetUp(Scratch):
    """scripts/setup.sh as a user who is not root, on a machine without sudo."""

    def test_missing_packages_without_sudo_fail_with_a_clear_line(self):
        if any(os.path.exists(os.path.join(d, "sudo")) for d in os.environ.get("PATH", "").split(os.pathsep) if d):
            self.skipTest("sudo is installed here")
        shims = {
            "id": '#!/bin/sh\ncase "$1" in -u) echo 1000;; -un) echo builder;; *) echo "uid=1000(builder)";; esac\n',
            "dpkg-query": "#!/bin/sh\nexit 1\n",  # nothing is installed
            "apt-get": "#!/bin/sh\necho apt-get ran >&2\nexit 0\n",
        }
        for name, body in shims.items():
            p = self.path("bin", name)
            with open(p, "w") as f:
                f.write(body)
            os.chmod(p, 0o755)
        rc, out = run(["bash", os.path.join(SCRIPTS, "setup.sh")],
                      {"PATH": os.path.dirname(self.path("bin", "id")) + os.pathsep + os.environ["PATH"]})
        self.assertEqual(rc, 1, out)
        self.assertIn("and no sudo to install them as builder; install them as root", out)
        self.assertNotIn("apt-get ran", out)


class ConfigureWithoutNvcc(Scratch):
    def test_the_release_configure_goes_on_without_the_gpu_module(self):
        cmake = os.environ.get("TANDRELL_CMAKE") or shutil.which("cmake")
        rc, out = run([cmake, "-S", ROOT, "-B", self.path("build", "x").rsplit(os.sep, 1)[0], "-G", "Ninja",
                       "-DCMAKE_BUILD_TYPE=Release", "-DTANDRELL_NVCC=/nonexistent/nvcc", "-DTANDRELL_TESTS=OFF",
                       "-DTANDRELL_BENCH=OFF", "-DTANDRELL_TOOLS=OFF"])
        self.assertEqual(rc, 0, out)
        lines = [l for l in out.splitlines() if "GPU module" in l]
        self.assertEqual(lines, ["GPU module: no CUDA toolkit (nvcc, ptxas, bin2c) found, building without it: "
                                 "every frame renders on the CPU (TANDRELL_NVCC names nvcc)"], out)


if __name__ == "__main__":
    unittest.main()
