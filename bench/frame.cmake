# bench-frame: one frame of the demo scene on the software device, against the memory traffic that any
# frame of that size costs (BM_MemoryFloor). The goal is a median frame under 2.5 times the floor.
if(TARGET direct3d9 AND TARGET win32)
  add_executable(bench-frame ${CMAKE_CURRENT_LIST_DIR}/frame/Frame.cpp)
  target_link_libraries(bench-frame PRIVATE direct3d9 win32 benchmark::benchmark)
endif()
