# bench-compile: the HLSL compiler on the demo's two shaders (goal: both under 1 ms together), and the
# interpreter's throughput on the compiled fragment shader in pixels per second.
# Run it from the repository root, where data/ is.
add_executable(bench-compile ${CMAKE_CURRENT_LIST_DIR}/compile/CompileBenchmark.cpp)
target_link_libraries(bench-compile PRIVATE hlsl sm3 benchmark::benchmark)
target_compile_definitions(bench-compile PRIVATE BENCH_COMPILE_HAS_INTERPRETER=1)
