# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
# The posix-threads variant of the compiler is the one whose libstdc++ has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PAVO7_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PAVO7_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAVO7_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PAVO7_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${PAVO7_MINGW_PREFIX}-dlltool)

# Headers and libraries come from the mingw-w64 sysroot only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PAVO7_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
