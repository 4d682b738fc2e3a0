# The resources of vendix.exe: a resource script and an icon file written at
# build time from src/res/resources.cpp by a small tool built for the build
# machine, then compiled by windres. Linked as objects, not as an archive
# member, so that the linker keeps them although nothing refers to them.

find_program(VENDIX_HOST_CXX NAMES c++ g++ REQUIRED)

set(VENDIX_RES_DIR ${CMAKE_BINARY_DIR}/resources)
set(VENDIX_MANIFEST ${CMAKE_SOURCE_DIR}/src/platform/win32/vendix.manifest)
set(VENDIX_RESGEN ${VENDIX_RES_DIR}/make_resources${CMAKE_HOST_EXECUTABLE_SUFFIX})
file(MAKE_DIRECTORY ${VENDIX_RES_DIR})

add_custom_command(
  OUTPUT ${VENDIX_RESGEN}
  COMMAND ${VENDIX_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -I${CMAKE_SOURCE_DIR}/src
          ${CMAKE_SOURCE_DIR}/src/platform/win32/make_resources.cpp ${CMAKE_SOURCE_DIR}/src/res/resources.cpp
          -o ${VENDIX_RESGEN}
  DEPENDS src/platform/win32/make_resources.cpp src/res/resources.cpp src/res/resources.h
  COMMENT "Building the resource writer for the build machine"
  VERBATIM)

add_custom_command(
  OUTPUT ${VENDIX_RES_DIR}/vendix.rc ${VENDIX_RES_DIR}/vendix.ico
  COMMAND ${VENDIX_RESGEN} ${VENDIX_RES_DIR} ${VENDIX_MANIFEST}
  DEPENDS ${VENDIX_RESGEN}
  COMMENT "Writing vendix.rc and vendix.ico"
  VERBATIM)

add_library(vendix_resources OBJECT ${VENDIX_RES_DIR}/vendix.rc)
set_source_files_properties(${VENDIX_RES_DIR}/vendix.rc PROPERTIES
  OBJECT_DEPENDS "${VENDIX_RES_DIR}/vendix.ico;${VENDIX_MANIFEST}")
set_property(TARGET vendix_resources PROPERTY COMPILE_OPTIONS "")  # the C++ warning flags mean nothing to windres
