# Cross-builds zandor for 64-bit Windows with MinGW-w64 (Debian's package
# g++-mingw-w64-x86-64). Tests run under Wine when it is installed.
#
#     cmake -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The posix flavour of the compilers, whose C++ library has std::thread and
# std::mutex (GoogleTest needs them); -static keeps its runtime inside the .exe.
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run with WINEDEBUG=-all: Wine's own notes (among them Debian's hint that
# wine32 is missing, which only 32-bit programs need) would otherwise mix
# with the output of the tests and of their discovery at build time.
find_program(wine_program NAMES wine64 wine)
find_program(env_program env)
if(wine_program AND env_program)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${env_program} WINEDEBUG=-all ${wine_program})
endif()
