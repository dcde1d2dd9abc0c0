"""Runs the tests of one test file but the named parts: what is left of a
file whose long tests have CTest entries of their own (tests/CMakeLists.txt).

    python3 run_rest.py MODULE [PART ...]

A part is a class or class.method of MODULE. A test added to the file runs
here until it is given an entry of its own, so none is ever left out."""

import sys
import unittest


def flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flatten(item)
        else:
            yield item


def main(argv):
    module, parts = argv[0], [f"{argv[0]}.{p}" for p in argv[1:]]
    loader = unittest.defaultTestLoader
    everything = list(flatten(loader.loadTestsFromName(module)))
    for part in parts:
        # A part that names nothing is a slip in the list: its tests would run nowhere else.
        if not any(t.id() == part or t.id().startswith(part + ".") for t in everything):
            print(f"run_rest.py: {part} names no test in {module}", file=sys.stderr)
            return 2
    rest = [t for t in everything if not any(t.id() == p or t.id().startswith(p + ".") for p in parts)]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(rest))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
