# vesk's compiler: the flag list read (listread), the chunk file written
# (flaglist), the names the game cannot tell apart (clashes), and the
# table-driven CRC-32 (func). A library of its own, for
# vesk, its fuzz target and the benchmark's bare loop. Uses the game
# directory's name layer and lock (core/game) and the platform.
add_library(kflags STATIC ${CMAKE_CURRENT_LIST_DIR}/flaglist.cpp ${CMAKE_CURRENT_LIST_DIR}/listread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clashes.cpp ${CMAKE_CURRENT_LIST_DIR}/func.cpp)
target_include_directories(kflags PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kflags PUBLIC kgame)
kest_warnings(kflags)
