# Cross-build of the Windows programs with Debian's mingw-w64 (x86-64, posix
# thread model for std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=<this file>.
# The programs are linked statically, the C++ and GCC runtimes and
# winpthreads included, so zr32.exe and zr16.exe need no DLL beside them.
# The main CMakeLists adds the floating-point flags (-ffp-contract=off and
# the rest) for every compiler it builds with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZR_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_CXX_COMPILER NAMES ${ZR_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${ZR_MINGW_TRIPLE}-gcc-posix)
find_program(CMAKE_RC_COMPILER NAMES ${ZR_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and test, not only zr32 and zr16, runs without the
# compiler's DLLs (wine finds none of them on its path).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests built here run under wine.
find_program(ZR_WINE NAMES wine)
if(ZR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZR_WINE})
endif()
