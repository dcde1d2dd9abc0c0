#!/usr/bin/env python3
"""Checks the Windows .zip that `cmake --build BUILD_DIR --target package`
left in BUILD_DIR, a cross build configured with -DKEST_TESTS=OFF:

- one top folder holding the two programs, README.txt, the guides for
  players and authors (players-guide.txt, authors-guide.txt), both
  manuals and the JSON Schema (kestrane-tools.schema.json);
- README.txt and the guides are the source's texts after the note, the
  schema the source's byte for byte;
- the texts end every line in CR LF, start with the note on the Windows
  commands, and hold no terminal control bytes;
- the manuals show placeholders in angle brackets, never a one-letter path
  part such as the "\\n\\" of "kestmgr.jnl\\n\\index";
- the programs load no DLL but Windows' own (libarchive, liblzma, zlib
  and the C++ runtime are linked in), as x86_64-w64-mingw32-objdump reads
  their imports;
- the build made only what the package ships: no test program, no
  GoogleTest, no benchmark.

    tests/windows_package_check.py BUILD_DIR
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The texts taken whole from the source, after the note.
DOCS = {"README.txt": "README.md", "players-guide.txt": "doc/players-guide.md",
        "authors-guide.txt": "doc/authors-guide.md"}
# The JSON Schema, byte for byte as in the source.
SCHEMA = {"kestrane-tools.schema.json": "doc/kestrane-tools.schema.json"}
SHIPPED = sorted(["kestmgr-manual.txt", "kestmgr.exe", "vesk-manual.txt", "vesk.exe", *DOCS, *SCHEMA])
TEXTS = sorted(["kestmgr-manual.txt", "vesk-manual.txt", *DOCS])
# The DLLs every Windows has, which a program may import.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "shell32.dll", "ole32.dll",
               "bcrypt.dll", "ntdll.dll", "ws2_32.dll"}


def imported_dlls(program):
    """The DLLs a program imports, from its bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "program.exe")
        with open(path, "wb") as f:
            f.write(program)
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True,
                             check=True).stdout
    return re.findall(r"DLL Name: (\S+)", out)


def problems(build):
    found = glob.glob(os.path.join(build, "kestrane-tools-*-Windows.zip"))
    if len(found) != 1:
        return [f"expected one kestrane-tools-*-Windows.zip in {build}, found {found}"]
    pkg = found[0]
    top = os.path.basename(pkg)[:-len(".zip")]
    version = top.split("-")[2]
    out = []
    with zipfile.ZipFile(pkg) as z:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        want = [f"{top}/{n}" for n in SHIPPED]
        if files != want:
            return [f"{pkg} holds {files}, not {want}"]
        data = {n: z.read(f"{top}/{n}") for n in SHIPPED}
    for exe in ("kestmgr.exe", "vesk.exe"):
        if not data[exe].startswith(b"MZ"):
            out.append(f"{exe} is no Windows program")
    for exe in ("kestmgr.exe", "vesk.exe"):
        dlls = imported_dlls(data[exe])
        if not dlls:
            out.append(f"{exe}: no imported DLL found (not a program objdump reads?)")
        for dll in dlls:
            if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-"):
                out.append(f"{exe} needs {dll}, which Windows does not have: link it in statically")
    for name in TEXTS:
        text = data[name]
        if text.count(b"\n") < 20 or text.count(b"\n") != text.count(b"\r\n") or text.count(b"\r") != text.count(b"\r\n"):
            out.append(f"{name}: not every line ends in CR LF")
        if re.search(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", text):
            out.append(f"{name}: holds control bytes (a font left over?)")
        if not text.startswith(f"Kestrane mission tools {version} for Windows\r\n".encode()):
            out.append(f"{name}: does not start with the note on the Windows commands")
    for name in ("kestmgr-manual.txt", "vesk-manual.txt"):
        for m in re.finditer(rb"\w*\\[A-Za-z]\\\S*", data[name]):
            out.append(f"{name}: {m.group().decode()}: a placeholder shown as a one-letter path part")
    for piece in (b"history\\<callsign>\\<slot>.wsg", b"ERROR: Cannot read <path>"):
        if piece not in data["kestmgr-manual.txt"]:
            out.append(f"kestmgr-manual.txt: lacks {piece.decode()}")
    for name, doc in DOCS.items():
        with open(os.path.join(SOURCE, doc), "rb") as f:
            want = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        parts = data[name].split(b"-" * 72 + b"\r\n", 1)
        if len(parts) != 2 or parts[1].lstrip(b"\r\n") != want:
            out.append(f"{name}: not {doc} after the note")
    for name, doc in SCHEMA.items():
        with open(os.path.join(SOURCE, doc), "rb") as f:
            if data[name] != f.read():
                out.append(f"{name}: not {doc} as it stands")
    for root, dirs, names in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("_CPack_Packages", "CMakeFiles")]  # CMake's own probes
        for n in names:
            if n.endswith(".exe") and n not in ("kestmgr.exe", "vesk.exe"):
                out.append(f"{os.path.join(root, n)}: built, but not shipped")
        if os.path.basename(root) == "googletest":
            out.append(f"{root}: GoogleTest built for the package")
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = problems(sys.argv[1])
    for p in found:
        print(f"windows package check: {p}", file=sys.stderr)
    if found:
        sys.exit(1)
    print(f"windows package check passed: {', '.join(SHIPPED)}, texts with CR LF, only Windows' own DLLs")


if __name__ == "__main__":
    main()
