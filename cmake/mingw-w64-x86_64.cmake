# Cross-builds vendix.exe for 64-bit Windows with Debian's mingw-w64 (POSIX
# threads variant: the one whose libstdc++ has std::thread and friends).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VENDIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VENDIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VENDIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VENDIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VENDIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run through Wine; Debian puts the 64-bit loader outside PATH.
find_program(VENDIX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VENDIX_WINE64 NAMES wine64 wine)
if(VENDIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VENDIX_WINE64})
endif()
