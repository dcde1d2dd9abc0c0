#!/usr/bin/env bash
# libarchive and liblzma for the Windows build, cross-compiled with mingw-w64
# from Debian bookworm's source packages (libarchive 3.6.2, xz-utils 5.4.1),
# as static libraries, so that kestmgr.exe reads .7z, .rar and .tar packs
# with every compression those two and zlib (libz-mingw-w64-dev) give, and
# still needs no DLL beside it.
#
#   bash tools/build-win-libs.sh [DIR]      DIR: build-win-libs in the source tree unless given
#
# DIR keeps, between runs:
#   prefix/     the libraries and headers (lib/, include/), and key: what they were built from
#   src/        the unpacked sources (src/libarchive, src/xz-utils); the tests read
#               src/libarchive/libarchive/test, libarchive's own test archives
#   apt/        a private apt configuration with bookworm's source lists
# The libraries are built again only when the key changes: the Debian versions
# of the two source packages (bookworm, with its security updates), the
# compiler, zlib's version, and this script. Without the network, a kept
# build is used as it is.
#
# The sources come through apt-get source, which checks every file against the
# signed source lists; dpkg-source checks them against the .dsc again and
# applies Debian's patches. Autotools, not CMake: CMake 3.25 fails configuring
# libarchive for mingw-w64.
set -euo pipefail
script=$(realpath "$0")
source_dir=$(dirname "$(dirname "$script")")
dir=$(realpath -m "${1:-$source_dir/build-win-libs}")
host=x86_64-w64-mingw32
# The upstream versions this build is made for; Debian's revision is whatever
# bookworm holds now.
libarchive_upstream=3.6.2
xz_upstream=5.4.1

say() { echo "build-win-libs: $*"; }
die() { echo "build-win-libs: $*" >&2; exit 1; }

cc=$(command -v "$host-gcc-posix" || command -v "$host-gcc" || true)
[ -n "$cc" ] || die "no $host-gcc: install g++-mingw-w64-x86-64 (bash tools/setup.sh windows)"
for tool in apt-get dpkg-source make; do
  command -v "$tool" >/dev/null || die "no $tool: bash tools/setup.sh windows installs what the Windows build needs"
done
zlib_h=/usr/$host/include/zlib.h
[ -f "$zlib_h" ] || die "no $zlib_h: install libz-mingw-w64-dev"

start=$(date +%s%N)
elapsed() { echo "$(( ($(date +%s%N) - start) / 1000000 )) ms"; }

# The private apt configuration: bookworm's source lists, nothing of the system's.
apt=$dir/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
cat >"$apt/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_opts=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1)
# apt drops to the _apt user for downloads only where it can.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

kept_key=$dir/prefix/key
have_kept() { [ -f "$kept_key" ] && [ -f "$dir/prefix/lib/libarchive.a" ] && [ -f "$dir/prefix/lib/liblzma.a" ]; }

if ! apt-get "${apt_opts[@]}" update --error-on=any >"$apt/update.log" 2>&1; then
  if have_kept; then
    say "bookworm's source lists cannot be fetched (see $apt/update.log): the kept build is used"
    sed 's/^/  /' "$kept_key"
    exit 0
  fi
  cat "$apt/update.log" >&2
  die "bookworm's source lists cannot be fetched, and nothing is kept in $dir"
fi

# The Debian version of a source package, from the .dsc apt would fetch.
version_of() {
  local dsc
  dsc=$(apt-get "${apt_opts[@]}" source --print-uris "$1" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2; exit }')
  [ -n "$dsc" ] || die "bookworm has no source package $1"
  dsc=${dsc%.dsc}
  printf '%s' "${dsc#*_}"
}
libarchive_version=$(version_of libarchive)
xz_version=$(version_of xz-utils)
case "$libarchive_version" in "$libarchive_upstream"-*) ;; *) die "bookworm's libarchive is $libarchive_version, not $libarchive_upstream: update this script" ;; esac
case "$xz_version" in "$xz_upstream"-*) ;; *) die "bookworm's xz-utils is $xz_version, not $xz_upstream: update this script" ;; esac

cc1=$("$cc" -print-prog-name=cc1)
key=$(cat <<EOF
libarchive $libarchive_version
xz-utils $xz_version
compiler $("$cc" --version | head -n 1), cc1 $(sha256sum "$cc1" | cut -c1-16)
zlib $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$zlib_h")
script $(sha256sum "$script" | cut -c1-16)
EOF
)
if have_kept && [ "$key" = "$(cat "$kept_key")" ]; then
  say "kept in $dir/prefix ($(elapsed)):"
  sed 's/^/  /' "$kept_key"
  exit 0
fi

say "building in $dir:"
echo "$key" | sed 's/^/  /'
src=$dir/src
rm -rf "$src" "$dir/prefix" "$dir/prefix.new"
mkdir -p "$src/download"
(cd "$src/download" && apt-get "${apt_opts[@]}" source --download-only "libarchive=$libarchive_version" "xz-utils=$xz_version" >/dev/null)
# dpkg-source checks the files against the .dsc; it cannot check the
# maintainers' signatures without debian-keyring, and says so: its words are
# shown only where it fails.
for pkg in "libarchive libarchive_$libarchive_version" "xz-utils xz-utils_$xz_version"; do
  set -- $pkg
  dpkg-source -x "$src/download/$2.dsc" "$src/$1" >"$src/$1.log" 2>&1 || { cat "$src/$1.log" >&2; die "cannot unpack $2"; }
done

prefix=$dir/prefix.new
jobs=4
common=(--host="$host" --prefix="$prefix" --enable-static --disable-shared --disable-dependency-tracking)

say "xz-utils: liblzma"
(
  mkdir -p "$src/build-xz" && cd "$src/build-xz"
  "$src/xz-utils/configure" "${common[@]}" CC="$cc" --enable-threads=vista --disable-nls --disable-doc \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links --disable-scripts \
    >configure.log 2>&1 || { cat configure.log; exit 1; }
  make -j"$jobs" -C src/liblzma install >make.log 2>&1 || { tail -n 40 make.log; exit 1; }
)

say "libarchive: zlib and liblzma, no other library"
(
  mkdir -p "$src/build-libarchive" && cd "$src/build-libarchive"
  # Debian's patches touch configure.ac and Makefile.am for libarchive's
  # own test program and its .pc file only: the generated files serve, and
  # maintainer mode, which would run autoconf and automake again, stays off.
  "$src/libarchive/configure" "${common[@]}" CC="$cc" --disable-maintainer-mode \
    CPPFLAGS="-I$prefix/include -I/usr/$host/include -DLZMA_API_STATIC" LDFLAGS="-L$prefix/lib" \
    --disable-bsdtar --disable-bsdcpio --disable-bsdcat --disable-acl --disable-xattr \
    --with-zlib --with-lzma --without-bz2lib --without-libb2 --without-iconv --without-lz4 --without-zstd \
    --without-lzo2 --without-cng --without-mbedtls --without-nettle --without-openssl --without-xml2 --without-expat \
    >configure.log 2>&1 || { cat configure.log; exit 1; }
  grep -q '^#define HAVE_ZLIB_H 1' config.h || die "libarchive's configure did not find zlib"
  grep -q '^#define HAVE_LZMA_H 1' config.h || die "libarchive's configure did not find liblzma"
  make -j"$jobs" install-libLTLIBRARIES install-includeHEADERS >make.log 2>&1 || { tail -n 40 make.log; exit 1; }
)

rm -rf "$prefix"/lib/*.la "$prefix/lib/pkgconfig" "$prefix/share" "$src/build-xz" "$src/build-libarchive"
echo "$key" >"$prefix/key"
mv "$prefix" "$dir/prefix"
say "built in $(elapsed)"
