# vesk's compiler: the flag list read and the chunk file written
# (flaglist), and the table-driven CRC-32 (func). A library of its own, for
# vesk, its fuzz target and the benchmark's bare loop.
add_library(kflags STATIC ${CMAKE_CURRENT_LIST_DIR}/flaglist.cpp ${CMAKE_CURRENT_LIST_DIR}/func.cpp)
target_include_directories(kflags PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kflags PUBLIC kgame)
kest_warnings(kflags)
