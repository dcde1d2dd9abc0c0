#!/usr/bin/env bash
# What the build and the tests need, installed where it is missing.
#
#   bash tools/setup.sh play      the build and the sample game (the README's first command)
#   bash tools/setup.sh test      that, and what every test needs (its second command)
#   bash tools/setup.sh package   the build, and the package checks (tests/package_check.sh)
#   bash tools/setup.sh ci        all of those, and the sanitizers and fuzzing (.ci/run)
#   bash tools/setup.sh windows   the Windows cross build and its tests under wine (.ci/windows.sh)
#   bash tools/setup.sh --list    every piece: what it is, how it is found, its packages
#
# On Debian and Ubuntu the missing pieces are installed with apt-get: as root
# directly, otherwise through sudo, after saying what is installed. Nothing is
# installed when everything is there. On other systems each missing piece is
# named with the packages that bring it, and the script fails.
set -euo pipefail

# One row a piece, "|" between the fields: the lane that needs it, what it is, how to find it
# (cmd:NAME a program on PATH; hdr:NAME a header the C++ compiler finds;
# file:GLOB a file; py:NAME a module Python 3 imports; pkg:NAME a Debian
# package, where nothing else shows it),
# then its package on Debian, Fedora, Arch and Homebrew ("-": none there).
# GoogleTest is in the play lane: the tests are on by default, and the
# configure step asks for it.
pieces() {
  cat <<'EOF'
play    | CMake                  | cmd:cmake                                                              | cmake                | cmake            | cmake           | cmake
play    | C++ compiler           | cmd:g++                                                                | g++                  | gcc-c++          | gcc             | -
play    | Python 3               | cmd:python3                                                            | python3              | python3          | python          | python
play    | CLI11                  | hdr:CLI/CLI.hpp                                                        | libcli11-dev         | cli11-devel      | cli11           | cli11
play    | zlib                   | hdr:zlib.h                                                             | zlib1g-dev           | zlib-devel       | zlib            | zlib
play    | xxHash                 | hdr:xxhash.h                                                           | libxxhash-dev        | xxhash-devel     | xxhash          | xxhash
play    | nlohmann-json          | hdr:nlohmann/json.hpp                                                  | nlohmann-json3-dev   | json-devel       | nlohmann-json   | nlohmann-json
play    | libarchive             | hdr:archive.h                                                          | libarchive-dev       | libarchive-devel | libarchive      | libarchive
play    | GoogleTest             | hdr:gtest/gtest.h                                                      | libgtest-dev         | gtest-devel      | gtest           | googletest
test    | tmux                   | cmd:tmux                                                               | tmux                 | tmux             | tmux            | tmux
test    | 7-Zip                  | cmd:7z                                                                 | p7zip-full           | p7zip-plugins    | p7zip           | p7zip
test    | Python jsonschema      | py:jsonschema                                                          | python3-jsonschema   | python3-jsonschema | python-jsonschema | -
ci      | Clang                  | cmd:clang++                                                            | clang                | clang            | clang           | llvm
ci      | libFuzzer              | file:/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | libclang-rt-14-dev   | compiler-rt      | compiler-rt     | llvm
ci      | ccache                 | cmd:ccache                                                             | ccache               | ccache           | ccache          | ccache
package | dpkg-dev               | cmd:dpkg-shlibdeps                                                     | dpkg-dev             | -                | -               | -
package | file                   | cmd:file                                                               | file                 | file             | file            | -
package | groff                  | cmd:groff                                                              | groff-base           | groff-base       | groff           | groff
package | man                    | cmd:man                                                                | man-db               | man-db           | man-db          | -
windows | CMake                  | cmd:cmake                                                              | cmake                | cmake            | cmake           | cmake
windows | Python 3               | cmd:python3                                                            | python3              | python3          | python          | python
windows | mingw-w64 C++ compiler | cmd:x86_64-w64-mingw32-g++                                             | g++-mingw-w64-x86-64 | mingw64-gcc-c++  | mingw-w64-gcc   | mingw-w64
windows | mingw-w64 tools        | cmd:x86_64-w64-mingw32-widl                                            | mingw-w64-tools      | mingw64-tools    | mingw-w64-tools | -
windows | zlib for mingw-w64     | pkg:libz-mingw-w64-dev                                                 | libz-mingw-w64-dev   | mingw64-zlib     | mingw-w64-zlib  | -
windows | make                   | cmd:make                                                               | make                 | make             | make            | make
windows | dpkg-source            | cmd:dpkg-source                                                        | dpkg-dev             | -                | -               | -
windows | 7-Zip                  | cmd:7z                                                                 | p7zip-full           | p7zip-plugins    | p7zip           | p7zip
windows | Python jsonschema      | py:jsonschema                                                          | python3-jsonschema   | python3-jsonschema | python-jsonschema | -
windows | wine                   | cmd:wine                                                               | wine                 | wine             | wine            | -
windows | wine, 64 bit           | pkg:wine64                                                             | wine64               | -                | -               | -
windows | GoogleTest sources     | file:/usr/src/googletest/CMakeLists.txt                                | googletest           | gtest-devel      | gtest           | googletest
windows | CLI11                  | hdr:CLI/CLI.hpp                                                        | libcli11-dev         | cli11-devel      | cli11           | cli11
windows | xxHash                 | hdr:xxhash.h                                                           | libxxhash-dev        | xxhash-devel     | xxhash          | xxhash
windows | nlohmann-json          | hdr:nlohmann/json.hpp                                                  | nlohmann-json3-dev   | json-devel       | nlohmann-json   | nlohmann-json
windows | groff                  | cmd:groff                                                              | groff-base           | groff-base       | groff           | groff
EOF
}

# The lanes a lane takes in: each needs what the ones before it need.
lanes_of() {
  case "$1" in
    play) echo "play" ;;
    test) echo "play test" ;;
    package) echo "play package" ;;
    ci) echo "play test package ci" ;;
    windows) echo "windows" ;;
    *) return 1 ;;
  esac
}

trim() { local t=${1#"${1%%[! ]*}"}; printf '%s' "${t%"${t##*[! ]}"}"; }

usage() {
  echo "usage: bash tools/setup.sh play|test|package|ci|windows|--list" >&2
  exit 2
}

[ $# -eq 1 ] || usage
if [ "$1" = "--list" ]; then
  printf '%-8s %-24s %-28s %s\n' lane piece "found by" "Debian / Fedora / Arch / Homebrew"
  pieces | while IFS='|' read -r lane what finder deb fed arch brew; do
    printf '%-8s %-24s %-28s %s / %s / %s / %s\n' $lane "$(trim "$what")" $finder $deb $fed $arch $brew
  done
  exit 0
fi
wanted=$(lanes_of "$1") || usage

cxx=""
for c in "${CXX:-}" c++ g++ clang++; do
  if [ -n "$c" ] && command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done

on_debian=false
command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1 && on_debian=true

found() {
  local how=${1%%:*} what=${1#*:}
  case "$how" in
    cmd) command -v "$what" >/dev/null 2>&1 ;;
    hdr) [ -n "$cxx" ] && printf '#include <%s>\n' "$what" | "$cxx" -std=c++17 -E -x c++ - >/dev/null 2>&1 ;;
    file) compgen -G "$what" >/dev/null ;;
    py) command -v python3 >/dev/null 2>&1 && python3 -c "import $what" >/dev/null 2>&1 ;;
    pkg) $on_debian && dpkg-query -W -f='${Status}' "$what" 2>/dev/null | grep -q " installed$" ;;
  esac
}

missing_deb=()
missing_rows=()
while IFS='|' read -r lane what finder deb fed arch brew; do
  read -r lane finder deb fed arch brew <<<"$lane $finder $deb $fed $arch $brew"
  case " $wanted " in *" $lane "*) ;; *) continue ;; esac
  found "$finder" && continue
  case " ${missing_deb[*]:-} " in *" $deb "*) continue ;; esac
  missing_deb+=("$deb")
  missing_rows+=("$(printf '  %-24s Debian %s, Fedora %s, Arch %s, Homebrew %s' "$(trim "$what")" "$deb" "$fed" "$arch" "$brew")")
done < <(pieces)

if [ ${#missing_deb[@]} -eq 0 ]; then
  echo "setup: everything the $1 lane needs is here"
  exit 0
fi

if ! $on_debian; then
  echo "setup: the $1 lane needs these, which are missing here; install them with your system's package manager:" >&2
  printf '%s\n' "${missing_rows[@]}" >&2
  exit 1
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "setup: missing: ${missing_deb[*]}; run as root: apt-get install ${missing_deb[*]}" >&2
    exit 1
  }
  as_root=(sudo)
fi
echo "setup: installing with apt-get${as_root:+ through sudo}: ${missing_deb[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing_deb[@]}"
