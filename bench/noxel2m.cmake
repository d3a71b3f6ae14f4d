# noxel2m-bench INDEX [DIR]: one whole Noxel-2M run without a window.
add_executable(noxel2m-bench noxel2m_bench.cpp noxel2m_floor.cpp x87_sample.cpp)
target_link_libraries(noxel2m-bench PRIVATE noxel2m_program console_progress)
