# The Windows build: the system alone (time/, assets/, graphics/, app/) against the SDK's Win32, Direct3D 9
# and D3DX 9. None of platform/, and nothing of the host: no pkg-config, SDL2, GoogleTest or benchmark.
#
# The system's folders link the names of what they stand on: win32, direct3d9, d3dx9, frame_timer and
# lua52. Here the first three are interface targets over the SDK's import libraries. A target hides a
# library of the same name: a link to d3dx9 is a link to the target below, never to mingw-w64's
# libd3dx9.a, so the target names the DLL it means (d3dx9_43) itself.

set(KORV_LUA52_SOURCE "" CACHE PATH "Lua 5.2 source tree (with src/lua.h) to build the material loader's Lua from")
if(NOT EXISTS "${KORV_LUA52_SOURCE}/src/lua.h")
  message(FATAL_ERROR "KORV_LUA52_SOURCE must name a Lua 5.2 source tree; tools/build-windows fetches one")
endif()

add_library(win32 INTERFACE)
target_link_libraries(win32 INTERFACE user32 kernel32)
add_library(direct3d9 INTERFACE)
target_link_libraries(direct3d9 INTERFACE d3d9)
add_library(d3dx9 INTERFACE)
target_link_libraries(d3dx9 INTERFACE d3dx9_43)

# Lua as C, as its own makefile builds the library: every source but the two programs' mains, with the
# 5.1 compatibility it enables by default. Its warnings are its own business.
file(GLOB lua_sources "${KORV_LUA52_SOURCE}/src/*.c")
list(FILTER lua_sources EXCLUDE REGEX "/(lua|luac)\\.c$")
add_library(lua52 STATIC ${lua_sources})
target_compile_definitions(lua52 PRIVATE LUA_COMPAT_ALL)
target_compile_options(lua52 PRIVATE -w)
target_include_directories(lua52 SYSTEM PUBLIC "${KORV_LUA52_SOURCE}/src")

# Everything but the SDK's DLLs is linked in: the C++ run time, libgcc and the threads library.
add_link_options(-static)

foreach(folder IN ITEMS time assets graphics app)
  add_subdirectory(${folder})
endforeach()
