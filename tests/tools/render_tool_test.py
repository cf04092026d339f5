#!/usr/bin/env python3
"""The render tool (tools/render) driven as a user would, through the probe
modules (effect and transition): the files it may replace, bad option values,
control ranges, input folders and their order, failures mid-clip, bit depths,
transitions, progress lines and the diagnostics log."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

RENDER = os.environ.get("TANDRELL_RENDER", "")
PROBE = os.environ.get("TANDRELL_PROBE_MODULE", "")
PROBE_TRANSITION = os.environ.get("TANDRELL_PROBE_TRANSITION", "")
SENTRY = os.environ.get("TANDRELL_SENTRY_MODULE", "")
ECHOLOT = os.environ.get("TANDRELL_ECHOLOT_MODULE", "")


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


def read_png(path):
    """Bit depth, width, height and rows (lists of channel values) of an RGBA PNG as the tool writes them."""
    data = read_bytes(path)
    pos, idat, w, h, depth = 8, b"", 0, 0, 0
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert ctype == 6, ctype
        elif kind == b"IDAT":
            idat += body
    bpp = 4 * depth // 8
    raw, stride, rows, prev, i = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a, b, c = (line[x - bpp] if x >= bpp else 0), prev[x], (prev[x - bpp] if x >= bpp else 0)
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
        rows.append(list(line) if depth == 8 else [line[k] << 8 | line[k + 1] for k in range(0, stride, 2)])
        prev = line
    return depth, w, h, rows


def read_png_rgba8(path):
    depth, w, h, rows = read_png(path)
    assert depth == 8, depth
    return w, h, rows


def solid(path, w, h, colour, depth=8):
    write_png(path, w, h, depth, lambda x, y: colour)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def contents(folder):
    return {n: read_bytes(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}


class Scratch(unittest.TestCase):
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


@unittest.skipUnless(RENDER and PROBE, "needs TANDRELL_RENDER and TANDRELL_PROBE_MODULE")
class RenderTool(Scratch):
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

    def test_files_the_tool_did_not_write_are_never_deleted_or_written_over(self):
        # A user's clip exported as frame_%04d.png, rendered into its own folder.
        clip = self.folder("myclip")
        for n in range(10):
            solid(os.path.join(clip, "frame_%04d.png" % n), 8, 6, (n * 20, 40, 60))
        before = contents(clip)
        rc, _, err = run("--module", PROBE, "--input", clip, "--out", clip)
        self.assertEqual(rc, 2)
        self.assertIn("is the input folder", err)
        self.assertEqual(contents(clip), before)

        # Frames and sheets of the tool's own names that it did not write, beside
        # other files, and its record written by someone else.
        for files in ({"frame_0000.png": b"mine", "frame_0007.png": b"mine too", "contact.png": b"sheet"},
                      {"frame_0003.png": b"mine", "notes.txt": b"keep me"},
                      {"render_record.txt": b"frame_0000.png\n", "frame_0000.png": b"mine"}):
            with self.subTest(sorted(files)):
                out = self.folder("theirs_%d" % len(os.listdir(self.dir)))
                for name, data in files.items():
                    write_bytes(os.path.join(out, name), data)
                rc, _, err = run("--module", PROBE, "--frames", "2", "--out", out)
                self.assertEqual(rc, 2)
                self.assertIn("files this tool did not write", err)
                self.assertIn("nothing was changed", err)
                self.assertEqual(contents(out), files)

    def test_the_tools_own_files_are_replaced_unless_changed_since(self):
        out = os.path.join(self.dir, "renders")
        rc, _, err = run("--module", PROBE, "--frames", "3", "--out", out)
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(out)), ["TandrellFX_log.txt", "contact.png", "frame_0000.png",
                                                   "frame_0001.png", "frame_0002.png", "render_record.txt"])
        # A second run, shorter: the earlier run's files go, the new ones come.
        rc, _, err = run("--module", PROBE, "--frames", "2", "--out", out)
        self.assertEqual(rc, 0, err)
        self.assertIn("removed 5 files of an earlier run", err)
        self.assertEqual(sorted(os.listdir(out)), ["TandrellFX_log.txt", "contact.png", "frame_0000.png",
                                                   "frame_0001.png", "render_record.txt"])
        # A frame the user edited since is theirs now.
        write_bytes(os.path.join(out, "frame_0001.png"), b"retouched")
        before = contents(out)
        rc, _, err = run("--module", PROBE, "--frames", "2", "--out", out)
        self.assertEqual(rc, 2)
        self.assertIn('files changed since this tool wrote them ("frame_0001.png")', err)
        self.assertEqual(contents(out), before)

    def test_an_output_folder_that_cannot_be_written_is_refused_before_rendering(self):
        blocker = os.path.join(self.dir, "a_file")
        write_bytes(blocker, b"x")
        rc, _, err = run("--module", PROBE, "--frames", "2", "--out", os.path.join(blocker, "out"))
        self.assertEqual(rc, 2)
        self.assertIn("cannot make output folder", err)
        self.assertNotIn(" frame 1/", err)

        # A folder of someone else's that this user may read but not write.
        locked = self.folder("locked")
        os.chmod(self.dir, 0o755)
        os.chmod(locked, 0o555)
        user = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("running as root without setpriv to run as another user")
            user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if subprocess.run(user + [RENDER, "--module", PROBE, "--list"], capture_output=True).returncode != 0:
                self.skipTest("the build cannot be reached as another user")
        p = subprocess.run(user + [RENDER, "--module", PROBE, "--frames", "2", "--out", locked],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertIn("cannot write into output folder", p.stderr)
        self.assertNotIn(" frame 1/", p.stderr)
        self.assertEqual(os.listdir(locked), [])

    def test_a_frame_that_fails_mid_clip_keeps_the_frames_written_before_it(self):
        clip = self.folder("broken")
        for n in range(5):
            solid(os.path.join(clip, "f%d.png" % n), 8, 6, (n * 50, 10, 10))
        good = read_bytes(os.path.join(clip, "f3.png"))
        write_bytes(os.path.join(clip, "f3.png"), good[:40])  # the header survives, the pixels do not
        out = os.path.join(self.dir, "broken_out")
        rc, _, err = run("--module", PROBE, "--input", clip, "--set", "mix=0", "--out", out)
        self.assertEqual(rc, 2)
        self.assertIn("frame 3: cannot read input frame %s" % os.path.join(clip, "f3.png"), err)
        self.assertIn("the 3 frames written before it are in", err)
        for n in range(3):
            _, _, rows = read_png_rgba8(os.path.join(out, "frame_%04d.png" % n))
            self.assertEqual(rows[0][:3], [n * 50, 10, 10])
        # They are the tool's own: a run after the mend replaces them.
        write_bytes(os.path.join(clip, "f3.png"), good)
        rc, _, err = run("--module", PROBE, "--input", clip, "--out", out)
        self.assertEqual(rc, 0, err)

    def test_progress_is_a_line_a_frame_off_a_terminal_with_the_render_time(self):
        rc, text, err = run("--module", PROBE, "--frames", "3", "--out", self.folder("progress"))
        self.assertEqual(rc, 0, err)
        self.assertNotIn("\r", err)
        progress = [l for l in err.splitlines() if " frame " in l]
        self.assertEqual([l.split(" frame ")[1].split(",")[0] for l in progress], ["1/3", "2/3", "3/3"])
        for line in progress:
            self.assertRegex(line, r"module \d+\.\d ms, tool \d+\.\d ms")
        self.assertRegex(text, r"the module \d+\.\d ms a frame, the tool \d+\.\d ms a frame besides")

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
        # The source itself, written at 8 bits and, as the input has, at 16.
        rc, _, err = run("--module", PROBE, "--input", clip, "--set", "mix=0", "--depth", "8", "--out", out)
        self.assertEqual(rc, 0, err)
        w, h, rows = read_png_rgba8(os.path.join(out, "frame_0001.png"))
        self.assertEqual((w, h), (5, 3))
        want = [round(v / 65535 * 255) for v in levels]
        for y in range(h):
            self.assertEqual([rows[y][x * 4] for x in range(w)], want)
            self.assertEqual([rows[y][x * 4 + 2] for x in range(w)], want[::-1])
        rc, text, err = run("--module", PROBE, "--input", clip, "--set", "mix=0", "--out", out)
        self.assertEqual(rc, 0, err)
        self.assertIn("(16 bits)", text)
        depth, w, h, rows = read_png(os.path.join(out, "frame_0001.png"))
        self.assertEqual(depth, 16)
        for y in range(h):
            self.assertEqual([rows[y][x * 4] for x in range(w)], levels)
            self.assertEqual([rows[y][x * 4 + 2] for x in range(w)], levels[::-1])
            self.assertEqual([rows[y][x * 4 + 3] for x in range(w)], [65535] * w)

    def test_sixteen_bit_frames_read_back_exactly_through_zlib(self):
        def noise(x, y):
            v = (x * 73856093 ^ y * 19349663) * 2654435761 % 2 ** 32
            return (v >> 16, v & 0xFFFF, (v >> 8) & 0xFFFF)
        cases = [("one_pixel", 1, 1, lambda x, y: (1234, 54321, 65535)),
                 ("one_colour", 13, 7, lambda x, y: (40000, 0, 40000)),
                 ("odd_noise", 33, 17, noise),
                 ("ramps_and_blocks", 70, 9, lambda x, y: (x * 900, 65535 if (x // 5 + y) % 2 else 0, y * 7000))]
        for name, w, h, pixel in cases:
            with self.subTest(name):
                clip, out = self.folder(name), self.folder(name + "_out")
                write_png(os.path.join(clip, "f0.png"), w, h, 16, pixel)
                rc, _, err = run("--module", PROBE, "--input", clip, "--set", "mix=0", "--out", out)
                self.assertEqual(rc, 0, err)
                depth, rw, rh, rows = read_png(os.path.join(out, "frame_0000.png"))
                self.assertEqual((depth, rw, rh), (16, w, h))
                for y in range(h):
                    self.assertEqual(rows[y], [v for x in range(w) for v in pixel(x, y) + (65535,)], "row %d" % y)

    def test_the_depth_follows_the_input_or_the_option(self):
        eight = self.folder("eight")
        for n in range(2):
            solid(os.path.join(eight, "f%d.png" % n), 4, 4, (10, 20, 30))
        cases = [(["--input", eight], 8), (["--input", eight, "--depth", "16"], 16), (["--size", "16x8"], 8),
                 (["--size", "16x8", "--depth", "16"], 16)]
        for args, depth in cases:
            with self.subTest(" ".join(args)):
                out = os.path.join(self.dir, "depth_%d" % len(os.listdir(self.dir)))
                rc, _, err = run("--module", PROBE, "--frames", "1", "--out", out, *args)
                self.assertEqual(rc, 0, err)
                self.assertEqual(read_png(os.path.join(out, "frame_0000.png"))[0], depth)
                self.assertEqual(read_png(os.path.join(out, "contact.png"))[0], 8)
        rc, _, err = run("--module", PROBE, "--depth", "12", "--out", os.path.join(self.dir, "never"))
        self.assertEqual(rc, 2)
        self.assertIn('--depth takes 8 or 16, got "12"', err)

    def test_frames_are_read_in_frame_number_order_without_the_contact_sheet(self):
        clip = self.folder("numbered")
        for n in (1, 2, 10, 9):
            solid(os.path.join(clip, "shot_%d.png" % n), 6, 4, (n * 20, 0, 0))
        solid(os.path.join(clip, "contact.png"), 12, 3, (255, 255, 255))  # a sheet of another size
        out = os.path.join(self.dir, "numbered_out")
        rc, text, err = run("--module", PROBE, "--input", clip, "--set", "mix=0", "--out", out)
        self.assertEqual(rc, 0, err)
        self.assertIn("skipping contact.png in %s, the contact sheet of an earlier render" % clip, err)
        self.assertIn("4 frames of TANDRELL PROBE at 6x4", text)
        reds = [read_png_rgba8(os.path.join(out, "frame_%04d.png" % n))[2][0][0] for n in range(4)]
        self.assertEqual(reds, [20, 40, 180, 200])

    def test_the_generated_clip_is_not_rendered_past_its_end(self):
        out = os.path.join(self.dir, "long")
        rc, _, err = run("--module", PROBE, "--frames", "49", "--out", out)
        self.assertEqual(rc, 2)
        self.assertIn("--frames 49: the generated clip has 48 frames (give --input FOLDER for a longer clip)", err)
        self.assertFalse(os.path.exists(out))

    def test_the_diagnostics_log_goes_into_the_output_folder(self):
        cwd = self.folder("cwd")
        out = os.path.join(self.dir, "logged")
        p = subprocess.run([RENDER, "--module", PROBE, "--frames", "2", "--out", out], capture_output=True, text=True,
                           cwd=cwd, env={k: v for k, v in os.environ.items() if k != "TEMP"})
        self.assertEqual(p.returncode, 0, p.stderr)
        log = os.path.join(out, "TandrellFX_log.txt")
        self.assertIn("the modules' diagnostics log %s" % log, p.stdout)
        self.assertTrue(any(l.startswith(b"AE PERF") for l in read_bytes(log).splitlines()))
        self.assertEqual(os.listdir(cwd), [])


@unittest.skipUnless(RENDER and PROBE_TRANSITION, "needs TANDRELL_RENDER and TANDRELL_PROBE_TRANSITION")
class Transitions(Scratch):
    def test_list_tells_the_presets_and_the_transition_controls_by_key(self):
        rc, text, err = run("--module", PROBE_TRANSITION, "--list")
        self.assertEqual(rc, 0, err)
        self.assertIn("TANDRELL PROBE Transition", text)
        for preset in ('"Echo"', '"Probe"', '"Wild"'):
            self.assertIn(preset, text)
        lines = {l.split()[0]: l for l in text.splitlines() if l.startswith("  ") and not l.startswith('  "')}
        self.assertIn('"Switch Point"', lines["switchPoint"])
        self.assertIn("0.1 to 0.9, now 0.5", lines["switchPoint"])
        self.assertIn("choice 0 to 2, now 0 (0 Smooth, 1 Linear, 2 Sharp peak)", lines["buildCurve"])
        for key in ("dissolveWidth", "holdAtPeak", "peakPush", "mode", "reach", "gain", "mix"):
            self.assertIn(key, lines)
        self.assertIn("--completion P", text)

    def test_the_completion_runs_from_the_outgoing_clip_to_the_incoming_one(self):
        outgoing, incoming = self.folder("outgoing"), self.folder("incoming")
        for n in range(5):
            solid(os.path.join(outgoing, "o%d.png" % n), 8, 6, (200, 30, 30))
            solid(os.path.join(incoming, "i%d.png" % n), 8, 6, (20, 40, 220))
        out = os.path.join(self.dir, "ramp")
        rc, text, err = run("--module", PROBE_TRANSITION, "--input", outgoing, "--incoming", incoming,
                            "--set", "dissolveWidth=0.2", "--out", out)
        self.assertEqual(rc, 0, err)
        self.assertIn("5 frames of TANDRELL PROBE Transition at 8x6", text)
        first = read_png_rgba8(os.path.join(out, "frame_0000.png"))[2][0][:3]
        last = read_png_rgba8(os.path.join(out, "frame_0004.png"))[2][0][:3]
        self.assertEqual((first, last), ([200, 30, 30], [20, 40, 220]))
        # Held completion: the incoming clip throughout, from the first frame.
        rc, _, err = run("--module", PROBE_TRANSITION, "--input", outgoing, "--incoming", incoming,
                         "--completion", "100", "--frames", "2", "--out", out)
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_png_rgba8(os.path.join(out, "frame_0000.png"))[2][0][:3], [20, 40, 220])

    def test_the_generated_clip_has_a_generated_incoming_clip(self):
        out = os.path.join(self.dir, "generated")
        rc, _, err = run("--module", PROBE_TRANSITION, "--frames", "3", "--size", "32x18", "--out", out)
        self.assertEqual(rc, 0, err)
        first, last = (read_png_rgba8(os.path.join(out, "frame_%04d.png" % n))[2] for n in (0, 2))
        self.assertNotEqual(first, last)
        effect = os.path.join(self.dir, "effect")
        rc, _, err = run("--module", PROBE, "--frames", "1", "--size", "32x18", "--set", "mix=0", "--out", effect)
        self.assertEqual(rc, 0, err)
        self.assertEqual(first, read_png_rgba8(os.path.join(effect, "frame_0000.png"))[2])

    def test_a_preset_and_controls_apply_to_a_transition_module(self):
        # Held at the switch point, where the look shows at full strength: the
        # preset's gain (1.5) and a control set after it tell in the picture.
        outgoing = self.folder("grey")
        for n in range(3):
            solid(os.path.join(outgoing, "g%d.png" % n), 4, 4, (100, 100, 100))
        reds = []
        for args in ([], ["--preset", "Echo"], ["--preset", "Echo", "--set", "gain=0.5"]):
            out = os.path.join(self.dir, "preset_%d" % len(reds))
            rc, _, err = run("--module", PROBE_TRANSITION, "--input", outgoing, "--completion", "50",
                             "--set", "switchPoint=0.5", "--out", out, *args)
            self.assertEqual(rc, 0, err)
            reds.append(read_png_rgba8(os.path.join(out, "frame_0002.png"))[2][0][0])
        self.assertEqual(reds, [100, 150, 50])

    def test_transition_options_are_checked(self):
        out = os.path.join(self.dir, "never")
        cases = [
            ([PROBE_TRANSITION, "--set", "switchPoint=2"], "--set switchPoint=2 is outside the control's range: 0.1 to 0.9"),
            ([PROBE_TRANSITION, "--completion", "101"], '--completion takes 0 to 100, got "101"'),
            ([PROBE, "--incoming", self.dir], "--incoming and --completion are for transition modules"),
            ([PROBE, "--completion", "50"], "TANDRELL PROBE is an effect"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args[1:])):
                rc, _, err = run("--module", *args, "--frames", "1", "--out", out)
                self.assertEqual(rc, 2, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(out))


@unittest.skipUnless(RENDER and SENTRY, "needs TANDRELL_RENDER and TANDRELL_SENTRY_MODULE")
class ControlsOfOneLabel(unittest.TestCase):
    def test_each_key_finds_its_own_control(self):
        # "connect" and "connectWhat" share their group and label.
        rc, text, err = run("--module", SENTRY, "--list")
        self.assertEqual(rc, 0, err)
        lines = {l.split()[0]: l for l in text.splitlines() if l.startswith("  ") and not l.startswith('  "')}
        self.assertIn("choice 0 to 5", lines["connect"])
        self.assertIn("choice 0 to 2, now 0 (0 Frames, 1 Markers, 2 Frames + markers)", lines["connectWhat"])
        rc, _, err = run("--module", SENTRY, "--set", "connectWhat=3", "--out", "never")
        self.assertEqual(rc, 2)
        self.assertIn("--set connectWhat=3 is outside the control's range: choice 0 to 2", err)


@unittest.skipUnless(RENDER and ECHOLOT, "needs TANDRELL_RENDER and TANDRELL_ECHOLOT_MODULE")
class DepthModel(Scratch):
    def test_a_missing_depth_model_is_told_once_with_where_it_goes(self):
        beside = os.path.normpath(os.path.join(os.path.dirname(ECHOLOT), "..", "Resources",
                                               "depth_anything_v2_small.onnx"))
        if os.path.exists(beside):
            self.skipTest("a depth model is installed at " + beside)
        env = dict(os.environ, ProgramData=self.folder("programdata"), XDG_CACHE_HOME=self.folder("cache"))
        p = subprocess.run([RENDER, "--module", ECHOLOT, "--frames", "3", "--size", "64x36",
                            "--out", os.path.join(self.dir, "out")], capture_output=True, text=True, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        told = [l for l in p.stderr.splitlines() if "depth model" in l]
        self.assertEqual(len(told), 1, p.stderr)
        self.assertIn("ECHOLOT: AI depth unavailable (depth model not installed), using luma depth", told[0])
        self.assertIn(os.path.join(self.dir, "programdata", "TandrellFX", "models", "depth_anything_v2_small.onnx"),
                      told[0])
        self.assertIn(beside, told[0])


if __name__ == "__main__":
    unittest.main()
