# Cross build of the Windows program (32-bit) with the MinGW-w64 compilers
# of Debian's g++-mingw-w64 packages, POSIX threading variant. The C and C++
# run times are linked statically, so the program needs no MinGW DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(GAINWRIGHT_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GAINWRIGHT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GAINWRIGHT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${GAINWRIGHT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GAINWRIGHT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A console program with static run times.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -mconsole")
