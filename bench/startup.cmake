# bench-startup: the start-up of the demo with the shipped data, from AppMain to the first presented frame,
# and each of its steps on its own. Run it from the repository root, where data/ is.
if(TARGET headless)
  add_executable(bench-startup ${CMAKE_CURRENT_LIST_DIR}/startup/StartupBenchmark.cpp)
  target_link_libraries(bench-startup PRIVATE headless benchmark::benchmark)
  if(TARGET app_icons)
    target_link_libraries(bench-startup PRIVATE app_icons)
  endif()
endif()
