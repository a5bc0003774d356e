# bench-frame: one frame of the demo scene on the software device, against the memory traffic that any
# frame of that size costs (BM_MemoryFloor). The goal is a median frame under 2.5 times the floor.
add_executable(bench-frame ${CMAKE_CURRENT_LIST_DIR}/frame/Frame.cpp)
# sm3_control: KORV_SHADERS=interpreter times the frame with every program through the interpreter.
target_link_libraries(bench-frame PRIVATE direct3d9 offscreen_window win32 d3dx9 benchmark::benchmark sm3_control)
# The floor's fills must run at the memory's speed, not at that of a scalar loop of 16-bit stores.
target_compile_options(bench-frame PRIVATE -O3)
# The frame runs the demo's own shaders from data/.
target_compile_definitions(bench-frame PRIVATE BENCH_FRAME_WITH_D3DX BENCH_FRAME_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
