#!/usr/bin/env python3
"""Checks the Windows plug-in modules (.aex) of the cross build.

For every module the Linux build made, the Windows build must hold the same
module as TandrellFX_<LOOK>.aex, and each .aex must:
  - be a 64-bit Windows DLL;
  - export EffectMain, PluginDataEntryFunction2 and xGPUFilterEntry by name
    (transition builds also TandrellTrBaseReg and TandrellTrBase_<index>), and
    nothing else;
  - carry exactly one plug-in resource, type PIPL, id 16000, language 1033,
    whose bytes equal the PiPL the Linux build generated for the same module;
  - carry the GPU modules (the PTX and cubins of the Linux build) inside;
  - import nothing but the Windows system DLLs below (no C++ runtime DLLs beside
    the module, no CUDA driver: that one is loaded at run time).

Both folders must exist and hold modules: folders without any (a wrong path,
an empty build) fail rather than pass on nothing.

Reads the files with the MinGW-w64 objdump (exports, imports, resources).  Prints one line per check and a closing "N passed, N failed".
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys

TOOL_PREFIX = "x86_64-w64-mingw32-"

# The DLLs a module may import: the Windows API and the C runtime the system ships.
ALLOWED_IMPORTS = [
    "kernel32.dll",
    "user32.dll",
    "advapi32.dll",
    "ntdll.dll",
    "msvcrt.dll",
    "ucrtbase.dll",
    "api-ms-win-crt-*.dll",
    "api-ms-win-core-*.dll",
]

BASE_EXPORTS = ["EffectMain", "PluginDataEntryFunction2", "xGPUFilterEntry"]

PIPL_TYPE = "PIPL"
PIPL_ID = 16000
PIPL_LANGUAGE = 1033


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def objdump_private(path):
    """objdump -p's text, the exported names and the imported DLL names."""
    text = run(TOOL_PREFIX + "objdump", "-p", path)
    exports, imports = [], []
    in_names = False
    for line in text.splitlines():
        s = line.strip()
        if s.startswith("DLL Name:"):
            imports.append(s.split(":", 1)[1].strip())
        if s == "[Ordinal/Name Pointer] Table":
            in_names = True
            continue
        if in_names:
            if not s:
                in_names = False
            elif s.startswith("[") and "]" in s:
                exports.append(s.split("]", 1)[1].strip())
    return text, exports, imports


def resources(path, private):
    """Every resource of a PE file as (type, name, language, bytes).

    The resource tree comes from objdump -p (types, names, languages and the
    leaves' addresses), the section's place in the file from objdump -h."""
    image_base = None
    for line in private.splitlines():
        if line.startswith("ImageBase"):
            image_base = int(line.split()[1], 16)
    rsrc = None
    for line in run(TOOL_PREFIX + "objdump", "-h", path).splitlines():
        f = line.split()
        if len(f) >= 6 and f[1] == ".rsrc":
            rsrc = (int(f[3], 16) - image_base, int(f[5], 16))  # (address, file offset)
    if rsrc is None:
        return []
    with open(path, "rb") as fh:
        blob = fh.read()

    out = []
    level = {}  # 3: type, 5: name, 7: language (by indentation)
    in_tree = False
    for line in private.splitlines():
        if line.startswith("The .rsrc Resource Directory section"):
            in_tree = True
            continue
        if not in_tree:
            continue
        if not line.strip():
            break  # the tree ends with a blank line
        m = re.match(r"^[0-9a-f]+( +)(Entry|Leaf): (.*)$", line)
        if not m:
            continue  # table headers and the closing notes
        indent, kind, rest = len(m.group(1)), m.group(2), m.group(3)
        if kind == "Entry":
            name = re.match(r"name: \[[^\]]*\]: (.*), Value:", rest)
            ident = re.match(r"ID: 0x([0-9a-f]+), Value:", rest)
            level[indent] = name.group(1) if name else int(ident.group(1), 16)
        else:
            leaf = re.match(r"Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)", rest)
            addr, size = int(leaf.group(1), 16), int(leaf.group(2), 16)
            at = addr - rsrc[0] + rsrc[1]
            out.append((level.get(3), level.get(5), level.get(7), blob[at : at + size]))
    return out


def allowed_import(name):
    n = name.lower()
    return any(fnmatch.fnmatch(n, pattern) for pattern in ALLOWED_IMPORTS)


def linux_modules(linux_dir):
    """Module name -> the PiPL bytes the Linux build generated for it."""
    found = {}
    for root, _dirs, files in os.walk(linux_dir):
        for f in files:
            if f.startswith("TandrellFX_") and f.endswith(".pipl"):
                with open(os.path.join(root, f), "rb") as fh:
                    found[f[: -len(".pipl")]] = fh.read()
    return found


GPU_IMAGES = ["main_sm75.ptx", "main_sm120.cubin", "main_sm89.cubin", "main_sm86.cubin", "ae_sm75.ptx"]


def gpu_images(linux_dir):
    gpu = os.path.join(linux_dir, "gpu")
    images = {}
    for n in GPU_IMAGES:
        p = os.path.join(gpu, n)
        if os.path.exists(p):
            with open(p, "rb") as f:
                images[n] = f.read()
    return images


def find_aex(windows_dir):
    found = {}
    for root, _dirs, files in os.walk(windows_dir):
        for f in files:
            if f.startswith("TandrellFX_") and f.endswith(".aex"):
                found[f[: -len(".aex")]] = os.path.join(root, f)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--windows", required=True, help="the cross build's folder")
    ap.add_argument("--linux", required=True, help="the Linux build's folder")
    args = ap.parse_args()

    passed, failed = 0, 0

    def check(ok, what):
        nonlocal passed, failed
        if ok:
            passed += 1
            print("  ok    " + what)
        else:
            failed += 1
            print("  FAIL  " + what)

    for label, folder in (("Windows", args.windows), ("Linux", args.linux)):
        check(os.path.isdir(folder), "the %s build folder %s exists" % (label, folder))
    expected = linux_modules(args.linux)
    built = find_aex(args.windows)
    images = gpu_images(args.linux)
    print("Windows modules: %d from the Linux build, %d .aex built" % (len(expected), len(built)))
    check(len(expected) > 0, "the Linux build %s holds module PiPLs (TandrellFX_<LOOK>.pipl)" % args.linux)
    check(len(built) > 0, "the Windows build %s holds .aex modules" % args.windows)
    for name in sorted(set(expected) - set(built)):
        check(False, "%s.aex built (the Linux build has the module)" % name)

    for name in sorted(built):
        path = built[name]
        print(name + ".aex")
        private, exports, imports = objdump_private(path)
        check("file format pei-x86-64" in private and re.search(r"^\s+DLL$", private, re.M) is not None,
              "64-bit Windows DLL")

        want = list(BASE_EXPORTS)
        if name.endswith("_Transition"):
            want.append("TandrellTrBaseReg")
            check(any(e.startswith("TandrellTrBase_") and e[len("TandrellTrBase_"):].isdigit() for e in exports),
                  "exports TandrellTrBase_<look index>")
        for e in want:
            check(e in exports, "exports " + e)
        extra = [e for e in exports if e not in want and not (name.endswith("_Transition") and e.startswith("TandrellTrBase_"))]
        check(not extra, "exports nothing else%s" % ("; also exports: " + ", ".join(extra) if extra else ""))

        bad = [i for i in imports if not allowed_import(i)]
        check(not bad, "imports only system DLLs (%s)%s" % (", ".join(imports), "; not allowed: " + ", ".join(bad) if bad else ""))

        res = resources(path, private)
        pipl = [r for r in res if isinstance(r[0], str) and r[0].upper() == PIPL_TYPE]
        check(len(pipl) == 1, "one %s resource (found %d)" % (PIPL_TYPE, len(pipl)))
        if pipl:
            rtype, rname, lang, body = pipl[0]
            check(rtype == PIPL_TYPE, "resource type is %r (%r)" % (PIPL_TYPE, rtype))
            check(rname == PIPL_ID, "resource id %d (%r)" % (PIPL_ID, rname))
            check(lang == PIPL_LANGUAGE, "resource language %d (%d)" % (PIPL_LANGUAGE, lang))
            ref = expected.get(name)
            check(ref is not None and body == ref,
                  "PiPL bytes equal the Linux build's (%d bytes)" % len(body) if ref is not None
                  else "PiPL bytes: the Linux build has no %s.pipl" % name)

        with open(path, "rb") as f:
            blob = f.read()
        check(len(images) == len(GPU_IMAGES), "the Linux build's GPU images are there to compare (%d of %d)"
              % (len(images), len(GPU_IMAGES)))
        for n, img in sorted(images.items()):
            check(blob.find(img) >= 0, "carries the GPU image %s (%d bytes)" % (n, len(img)))

    print("windows: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
