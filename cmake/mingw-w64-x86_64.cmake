# Builds for 64-bit Windows with Debian's MinGW-w64 cross compiler, POSIX
# thread model (packages g++-mingw-w64-x86-64-posix and, to run the tests,
# wine64):
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The C++ runtime, libgcc and winpthread are linked statically into every
# executable and DLL, so they need no DLL beyond Windows' own. A Qt 6 for
# Windows (MinGW) named by CMAKE_PREFIX_PATH is searched as well as the
# compiler's own tree; with none, the panel is left out of the build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(T55_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${T55_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${T55_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${T55_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${T55_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Tests and other built programs run under Wine when it is installed.
find_program(T55_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(T55_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${T55_WINE})
endif()
