#!/usr/bin/env bash
# Builds the Debian package and the .tar.gz, checks the manual pages and
# that both packages hold the programs, the manual pages and the texts for
# players and authors, then unpacks the .deb into a temporary root and runs
# both programs from there in a freshly generated game directory.
#
#   tests/package_check.sh [BUILD_DIR [CMAKE_ARGUMENT...]]   (default: build-pkg)
#
# The packages are left in BUILD_DIR. What is missing (dpkg-dev, file, groff,
# man) is installed by tools/setup.sh.
set -euo pipefail

src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-pkg}"
shift || true
case "$build" in /*) ;; *) build="$src/$build" ;; esac

fail() { echo "package check: $*" >&2; exit 1; }

bash "$src/tools/setup.sh" package

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== packages"
rm -f "$build"/kestrane-tools*.deb "$build"/kestrane-tools*.tar.gz
cmake -S "$src" -B "$build" -DKEST_TESTS=OFF "$@" >/dev/null
cmake --build "$build" -j2 --target package
# The build made only what the packages ship: no test program, no GoogleTest,
# no benchmark (CMake's own probes and CPack's staging aside).
extra="$(find "$build" \( -name CMakeFiles -o -name _CPack_Packages \) -prune -o \
  -type f -perm -u+x ! -path "$build/kestmgr/kestmgr" ! -path "$build/vesk/vesk" -print)"
[ -z "$extra" ] || fail "built, but not shipped: $extra"
[ ! -d "$build/googletest" ] || fail "GoogleTest built for the packages"

echo "== manual pages"
for page in "$src"/man/*.1; do
  out="$(groff -ww -man -z "$page" 2>&1)" || fail "groff failed on $page"
  [ -z "$out" ] || fail "groff warns about $page: $out"
  out="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" || fail "man failed on $page"
  [ -z "$out" ] || fail "man warns about $page: $out"
done

# What both packages and cmake --install put in place, and the texts for
# players and authors, each as it stands in the source.
shipped=(bin/kestmgr bin/vesk share/man/man1/kestmgr.1 share/man/man1/vesk.1)
docs=(README.md:README.md doc/players-guide.md:players-guide.md doc/authors-guide.md:authors-guide.md
      doc/kestrane-tools.schema.json:kestrane-tools.schema.json)
for pair in "${docs[@]}"; do shipped+=("share/doc/kestrane-tools/${pair#*:}"); done
# same_docs ROOT WHAT: the texts under ROOT/share/doc/kestrane-tools are the source's.
same_docs() {
  for pair in "${docs[@]}"; do
    cmp -s "$src/${pair%%:*}" "$1/share/doc/kestrane-tools/${pair#*:}" || fail "$2: share/doc/kestrane-tools/${pair#*:} is not ${pair%%:*}"
  done
}

echo "== cmake --install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in "${shipped[@]}"; do
  [ -e "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
same_docs "$work/prefix" "cmake --install"

echo "== .tar.gz"
tgz=("$build"/kestrane-tools-*.tar.gz)
[ ${#tgz[@]} = 1 ] && [ -f "${tgz[0]}" ] || fail "expected one .tar.gz in $build"
listing="$(tar -tzf "${tgz[0]}")"
for f in "${shipped[@]}"; do
  grep -qx "[^/]*/$f" <<<"$listing" || fail "${tgz[0]} lacks $f"
done
mkdir "$work/tgz"
tar -xzf "${tgz[0]}" -C "$work/tgz"
same_docs "$(echo "$work"/tgz/*)" "${tgz[0]##*/}"

echo "== .deb"
deb=("$build"/kestrane-tools_*.deb)
[ ${#deb[@]} = 1 ] && [ -f "${deb[0]}" ] || fail "expected one .deb in $build"
depends="$(dpkg-deb -f "${deb[0]}" Depends)"
grep -q 'libc6' <<<"$depends" && grep -q 'libstdc++6' <<<"$depends" || fail "Depends lacks libc6 or libstdc++6: $depends"
root="$work/root"
dpkg -x "${deb[0]}" "$root"
for f in "${shipped[@]}"; do
  [ -e "$root/usr/$f" ] || fail "${deb[0]} lacks /usr/$f"
done
same_docs "$root/usr" "${deb[0]##*/}"

game="$work/game"
python3 "$src/tools/mkgame.py" --fresh "$game" >/dev/null

echo "== kestmgr from the .deb"
# Callsign, "2" (stock set active: switch, then a key), a key after the
# install, "0" to end.
status=0
(cd "$game" && printf 'Ace\n2xx0' | "$root/usr/bin/kestmgr" >"$work/kestmgr.out" 2>"$work/kestmgr.err") || status=$?
[ "$status" = 0 ] || fail "kestmgr exited with $status: $(cat "$work/kestmgr.err")"
grep -q 'Mission(s) installed!' "$work/kestmgr.out" || fail "kestmgr did not report the install"
for pair in s0.mis:a1.mis s1.mis:a1a.mis s2.mis:a2a.mis; do
  cmp -s "$game/${pair%%:*}" "$game/mission/${pair#*:}" || fail "mission/${pair#*:} is not a copy of ${pair%%:*}"
done
for f in callsign history/Ace/2.wsg history/Ace/3.wsg history/Ace/4.wsg ho; do
  [ -e "$game/$f" ] || fail "kestmgr did not leave $f"
done

echo "== a .tar.gz pack, read by the libarchive the .deb depends on"
(cd "$game" && tar -czf "$work/pack.tar.gz" s0.dat s0.mis s1.mis s2.mis)
status=0
"$root/usr/bin/kestmgr" -C "$game" install --again "$work/pack.tar.gz" >"$work/pack.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "kestmgr install of a .tar.gz pack exited with $status: $(cat "$work/pack.out")"
grep -q 'Mission(s) installed!' "$work/pack.out" || fail "kestmgr did not report the pack's install"

echo "== vesk from the .deb"
status=0
(cd "$game" && "$root/usr/bin/vesk" >"$work/vesk.out" 2>&1) || status=$?
[ "$status" = 0 ] || fail "vesk exited with $status: $(cat "$work/vesk.out")"
# The expected file, computed here from vesk.txt and table.ktn.
python3 - "$game" <<'EOF' || fail "vesk.bin is wrong"
import struct, sys
game = sys.argv[1]
table = struct.unpack("<256I", open(f"{game}/table.ktn", "rb").read(1024))
text = open(f"{game}/vesk.txt", "rb").read()
names, i = [], 0
while text[i:i + 1].lower() != b"e":
    if text[i:i + 1] == b"@":
        end = text.index(b"@", i + 1)
        names.append(text[i + 1:end])
        i = end
    i += 1
records = b""
for name in names:
    crc = 0
    for b in name:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    records += struct.pack("<I", crc) + bytes.fromhex("a30310eb00000000")
want = b"VESK" + struct.pack(">I", len(records)) + records
got = open(f"{game}/vesk.bin", "rb").read()
if len(names) != 3 or got != want:
    sys.exit(f"vesk.bin: got {got.hex()}, want {want.hex()}")
EOF

echo "package check passed: ${deb[0]##*/}, ${tgz[0]##*/}"
