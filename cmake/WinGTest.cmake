# GoogleTest for the Windows cross build. The host's GoogleTest libraries are
# Linux ones, so find_package(GTest) has nothing to offer here: GoogleTest is
# built from its sources (Debian's googletest package installs them in
# /usr/src/googletest) with the cross compiler, giving the same targets
# GTest::gtest and GTest::gtest_main.
if(TARGET GTest::gtest_main)
  return()
endif()
set(KEST_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree, for cross builds")
if(NOT EXISTS ${KEST_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${KEST_GTEST_SOURCE} (Debian: apt-get install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KEST_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
