"""The folders' layering: every #include "..." of the sources in platform/,
core/, kestmgr/ and vesk/ reaches only its own folder and those below it.

    platform/                       below everything
    core/game/                      uses platform/
    core/engine/, core/packs/       use core/game/ (not each other)
    core/ops/                       uses core/engine/ and core/packs/
    kestmgr/                        uses the core
    vesk/                           uses core/game/

The build already refuses a header that reaches up (each folder's library
sees only the folders below it); this names the offending line, for the
.cpp files as well, and for the programs. A per-system header of the
platform (*_posix.hpp, *_win32.hpp, win32_api.hpp) serves only the platform's
files of the same system.

Run by hand: python3 tests/test_layering.py
"""

import os
import re
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each folder, and the folders it may use besides itself.
MAY_USE = {
    "platform": set(),
    "core/game": {"platform"},
    "core/engine": {"core/game", "platform"},
    "core/packs": {"core/game", "platform"},
    "core/ops": {"core/engine", "core/packs", "core/game", "platform"},
    "kestmgr": {"core/ops", "core/engine", "core/packs", "core/game", "platform"},
    "vesk": {"core/game", "platform"},
}
TOPS = ("platform", "core", "kestmgr", "vesk")
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def system_of(name):
    """"posix" or "win32" for a per-system file of the platform, else None."""
    base = os.path.splitext(os.path.basename(name))[0]
    if base == "win32_api" or base.endswith("_win32"):
        return "win32"
    if base.endswith("_posix"):
        return "posix"
    return None


def folder_of(rel):
    for folder in sorted(MAY_USE, key=len, reverse=True):
        if rel.startswith(folder + "/"):
            return folder
    return None


def sources(root):
    for top in TOPS:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def problems(root):
    """Every include that breaks the layering, as "file:line: ..." lines."""
    files = sorted(sources(root))
    where = {}  # a header's name -> the folders that hold one of that name
    for rel in files:
        where.setdefault(os.path.basename(rel), set()).add(folder_of(rel))
    found = []
    for rel in files:
        folder = folder_of(rel)
        if folder is None:
            found.append(f"{rel}: stands in no folder of the layering (tests/test_layering.py)")
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            # A quoted include finds its own folder's header first.
            if os.path.exists(os.path.join(root, os.path.dirname(rel), name)):
                target = folder
            else:
                holders = where.get(os.path.basename(name), set()) - {None}
                if not holders:
                    continue  # a header of another library
                # Then the folders its library sees, as the build's include path has them.
                seen = holders & ({folder} | MAY_USE[folder])
                if len(seen) > 1:
                    found.append(f"{rel}:{number}: {line.strip()} could be the header of {', '.join(sorted(seen))}")
                    continue
                target = next(iter(seen or holders))
            if target != folder and target not in MAY_USE[folder]:
                found.append(f"{rel}:{number}: {line.strip()} reaches {target}/, which {folder}/ may not use")
            wanted = system_of(name)
            if wanted and (target != "platform" or folder != "platform" or system_of(rel) != wanted):
                found.append(f"{rel}:{number}: {line.strip()} is the platform's own for {wanted} files only")
    return found


class Layering(unittest.TestCase):

    def test_the_tree_keeps_its_layers(self):
        self.assertEqual(problems(ROOT), [])

    def test_each_kind_of_reach_is_named(self):
        # A tree of a few files, each case with the include it adds and what is said of it.
        cases = [
            ("core/game/slots.cpp", "verify.hpp", "reaches core/ops/, which core/game/ may not use"),
            ("core/engine/step.cpp", "pack.hpp", "reaches core/packs/, which core/engine/ may not use"),
            ("vesk/vesk.cpp", "install.hpp", "reaches core/ops/, which vesk/ may not use"),
            ("platform/files_common.cpp", "beneath_posix.hpp", "is the platform's own for posix files only"),
            ("kestmgr/cli.cpp", "place_win32.hpp", "is the platform's own for win32 files only"),
            ("core/ops/verify.cpp", "gamedir.hpp", None),
            ("kestmgr/commands/list.cpp", "messages.hpp", None),
            ("vesk/flaglist.cpp", "messages.hpp", None),
            ("platform/files_posix.cpp", "beneath_posix.hpp", None),
        ]
        headers = ["core/game/gamedir.hpp", "core/ops/verify.hpp", "core/ops/install.hpp", "core/packs/pack.hpp",
                   "platform/beneath_posix.hpp", "platform/place_win32.hpp", "kestmgr/messages.hpp",
                   "vesk/messages.hpp"]
        for rel, include, said in cases:
            with self.subTest(rel, include=include), tempfile.TemporaryDirectory() as root:
                for h in headers:
                    os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
                    open(os.path.join(root, h), "w").close()
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(f'// {rel}\n#include <string>\n#include "{include}"\n')
                want = [] if said is None else [f'{rel}:3: #include "{include}" {said}']
                self.assertEqual(problems(root), want)


if __name__ == "__main__":
    unittest.main()
