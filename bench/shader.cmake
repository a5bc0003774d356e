# bench-shader: the SM3 interpreter's throughput on batches of 16 lanes, for the demo's two programs (as a
# compiler emits them) and for a loop-heavy one; items are vertices or pixels.
add_executable(bench-shader ${CMAKE_CURRENT_LIST_DIR}/shader/Interpreter.cpp)
target_link_libraries(bench-shader PRIVATE sm3 testing benchmark::benchmark)
