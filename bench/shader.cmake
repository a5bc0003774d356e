# bench-shader: shader throughput on batches of 32 lanes, through compiled code and through the
# interpreter, for the demo's two programs (as a compiler emits them), loop-heavy and heavy fragment
# programs; items are vertices or pixels. Also what compiling to machine code costs, uncached, and how it
# grows with the length of a program.
add_executable(bench-shader ${CMAKE_CURRENT_LIST_DIR}/shader/Interpreter.cpp)
target_link_libraries(bench-shader PRIVATE sm3 sm3_control hlsl testing benchmark::benchmark)
