# The fault injector preloaded by the reliability tests. It is built without
# the sanitizers: it is loaded ahead of the program's own libraries, where a
# sanitizer runtime of its own would not be first.
enable_language(C)
add_library(faultinject SHARED ${CMAKE_CURRENT_LIST_DIR}/faultinject.c)
set_property(TARGET faultinject PROPERTY COMPILE_OPTIONS "")
set_property(TARGET faultinject PROPERTY LINK_OPTIONS "")
set_property(TARGET faultinject PROPERTY C_STANDARD 11)
target_compile_options(faultinject PRIVATE -Wall -Wextra -Werror)
target_link_libraries(faultinject PRIVATE ${CMAKE_DL_LIBS})

# Every Python entry gets the build's injector (faultkit.shim() compiles one otherwise).
foreach(test_name ${KEST_PY_ENTRIES})
  set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "FAULTINJECT=$<TARGET_FILE:faultinject>")
endforeach()

# The unit tests of paths on the disk once more with openat2 taken away, as
# on kernels before 5.6: the walk one directory at a time must hold alone.
add_test(NAME unit_paths_without_openat2 COMMAND unit_tests --gtest_filter=DiskPaths.*)
set_tests_properties(unit_paths_without_openat2 PROPERTIES LABELS quick ENVIRONMENT
  "LD_PRELOAD=$<TARGET_FILE:faultinject>;FAULT_NO_OPENAT2=1;ASAN_OPTIONS=verify_asan_link_order=0")
