# Cross-builds the Windows console program with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix), linked statically so that durvo.exe needs no
# DLL of the toolchain:
#   cmake -S . -B build-win --toolchain cmake/mingw-w64.cmake
#   cmake --build build-win
# The tests run under Wine (package wine64) through the emulator below:
#   ctest --test-dir build-win
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DURVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DURVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DURVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DURVO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DURVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian's GoogleTest libraries are built for the build machine only: the
# tests build GoogleTest from its sources instead.
set(DURVO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build with")

# Debian's wine64 keeps its launcher out of PATH.
set(DURVO_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit launcher")
set(CMAKE_CROSSCOMPILING_EMULATOR ${DURVO_WINE})
