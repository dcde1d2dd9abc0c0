# Cross-builds the Windows programs (64-bit) with mingw-w64 on a Linux host:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The programs are linked statically, so a player copies the two .exe files
# and nothing else. Built programs that CMake or CTest runs on the build host
# (tests, test discovery) go through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEST_MINGW_TRIPLE x86_64-w64-mingw32)
# The "posix" thread model: unlike GCC 12's "win32" model its libstdc++ has
# std::thread and std::mutex; winpthreads is linked in statically like the rest.
find_program(KEST_MINGW_CXX NAMES ${KEST_MINGW_TRIPLE}-g++-posix ${KEST_MINGW_TRIPLE}-g++ REQUIRED)
find_program(KEST_MINGW_CC NAMES ${KEST_MINGW_TRIPLE}-gcc-posix ${KEST_MINGW_TRIPLE}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${KEST_MINGW_CXX})
set(CMAKE_C_COMPILER ${KEST_MINGW_CC})
set(CMAKE_RC_COMPILER ${KEST_MINGW_TRIPLE}-windres)

# Libraries and headers only from the mingw-w64 tree; programs (python3, the
# host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KEST_MINGW_TRIPLE})
# libarchive and liblzma, static, from tools/build-win-libs.sh: its directory
# (build-win-libs in the source tree unless -DKEST_WIN_LIBS=DIR says).
if(NOT DEFINED KEST_WIN_LIBS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../build-win-libs/prefix/key)
  get_filename_component(KEST_WIN_LIBS ${CMAKE_CURRENT_LIST_DIR}/../build-win-libs ABSOLUTE)
endif()
if(KEST_WIN_LIBS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KEST_WIN_LIBS}/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLLs beside the programs: the C and C++ runtimes and winpthreads go into the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Built programs that CMake or CTest runs on this host (unit tests, their
# discovery) go through wine by way of tests/winekit.sh, which shares one
# persistent wine server among them (.ci/windows.sh starts it).
find_program(KEST_WINE NAMES wine)
if(KEST_WINE)
  get_filename_component(KEST_WINEKIT ${CMAKE_CURRENT_LIST_DIR}/../tests/winekit.sh ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${KEST_WINEKIT} run)
endif()
