# noxel-bench INDEX [DIR]: one whole Noxel run without a window, and its floor.
add_executable(noxel-bench noxel_bench.cpp noxel_floor.cpp)
target_link_libraries(noxel-bench PRIVATE noxel_program console_progress)
