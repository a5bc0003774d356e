# Cross-compiling for 64-bit Windows with Debian's mingw-w64: its compilers, resource compiler, and its
# Windows headers and import libraries as the SDK. Nothing of the host is searched: no host libraries,
# headers or packages can end up in the Windows program.
#     cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORV_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KORV_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${KORV_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
