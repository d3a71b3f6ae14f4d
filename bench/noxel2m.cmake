# noxel2m-bench INDEX [DIR]: one whole Noxel-2M run without a window.
add_executable(noxel2m-bench noxel2m_bench.cpp noxel2m_floor.cpp)
target_link_libraries(noxel2m-bench PRIVATE agm console_progress)

# product-bench: one FFT product at each length 2^16 .. 2^20.
add_executable(product-bench product_bench.cpp)
target_link_libraries(product-bench PRIVATE agm)
