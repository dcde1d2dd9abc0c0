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

foreach(test_name test_faults test_crash test_signals test_durability test_vesk test_oddfiles)
  if(TEST ${test_name})
    set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT "FAULTINJECT=$<TARGET_FILE:faultinject>")
  endif()
endforeach()
