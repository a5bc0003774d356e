# bench-startup: the start-up of the demo with the shipped data, from AppMain to the first presented frame,
# and each of its steps on its own, and the memory live edits of a long shader hold. Run it from the
# repository root, where data/ is.
add_executable(bench-startup ${CMAKE_CURRENT_LIST_DIR}/startup/StartupBenchmark.cpp)
# sm3_control: KORV_SHADERS=interpreter times start-up without compiling shaders to machine code.
target_link_libraries(bench-startup PRIVATE testing benchmark::benchmark sm3_control)
if(TARGET app_icons)
  target_link_libraries(bench-startup PRIVATE app_icons)
endif()
