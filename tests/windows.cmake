# The Windows test build: GoogleTest from Debian's sources, the unit tests
# that make sense on Windows, and the Win32 dialog and executable tests. CTest
# runs each through CMAKE_CROSSCOMPILING_EMULATOR (Wine) on the build machine.

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(VENDIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
add_subdirectory(${VENDIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Beside vendix.exe, where the executable tests look for it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_library(vendix_test_support STATIC support/temp_dir.cpp)
target_link_libraries(vendix_test_support PUBLIC gtest)

add_executable(vendix_unit_tests
  unit/command_line_test.cpp
  unit/file_lock_test.cpp
  unit/fs_win32_test.cpp
  unit/guarded_tree_win32_test.cpp
  unit/install_test.cpp
  unit/messages_test.cpp
  unit/paths_test.cpp
  unit/profiles_test.cpp
  unit/record_test.cpp
  unit/text_test.cpp
)
target_link_libraries(vendix_unit_tests PRIVATE vendix_core vendix_test_support gtest_main)
gtest_discover_tests(vendix_unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)

add_executable(vendix_gui_win32_tests
  gui_win32/win32_support.cpp
  gui_win32/profile_dialog_test.cpp
  gui_win32/executable_test.cpp
  gui_win32/no_display_test.cpp
)
target_link_libraries(vendix_gui_win32_tests PRIVATE vendix_core vendix_resources vendix_test_support gtest_main
                      version)
add_dependencies(vendix_gui_win32_tests vendix)
gtest_discover_tests(vendix_gui_win32_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)

add_test(NAME Executable.ImportsOnlySystemDlls
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXECUTABLE=$<TARGET_FILE:vendix>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/gui_win32/check_imports.cmake)

# Shell scripts run on the build machine, each driving vendix.exe through Wine.
foreach(script flush_order immutable_target)
  add_test(NAME Executable.${script}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/gui_win32/${script}.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:vendix>)
  set_tests_properties(Executable.${script} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
