# The end-to-end tests: the built apply in a pseudo-terminal, its output shown by libvterm.
# They need libvterm; without it the configuration stops here rather than leaving them out.

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(APPLY_VTERM QUIET IMPORTED_TARGET vterm)
endif()
if(TARGET PkgConfig::APPLY_VTERM)
  set(APPLY_VTERM_TARGET PkgConfig::APPLY_VTERM)
else()
  find_path(APPLY_VTERM_INCLUDE_DIR vterm.h)
  find_library(APPLY_VTERM_LIBRARY vterm)
  if(NOT APPLY_VTERM_INCLUDE_DIR OR NOT APPLY_VTERM_LIBRARY)
    message(FATAL_ERROR "libvterm was not found, and the end-to-end tests need it. Install it "
                        "(Debian: apt-get install libvterm-dev, or run ./test.sh) or configure with "
                        "-DAPPLY_BUILD_TESTS=OFF.")
  endif()
  add_library(apply_vterm UNKNOWN IMPORTED)
  set_target_properties(apply_vterm PROPERTIES
    IMPORTED_LOCATION ${APPLY_VTERM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${APPLY_VTERM_INCLUDE_DIR})
  set(APPLY_VTERM_TARGET apply_vterm)
endif()

# openpty and login_tty live in libutil with older C libraries.
find_library(APPLY_UTIL_LIBRARY util)

add_executable(apply_e2e end_to_end_test.cpp end_to_end_multiplexer_test.cpp hostile_use_test.cpp
                         crash_test.cpp e2e_child.cpp e2e_expect.cpp e2e_terminal.cpp e2e_tmux.cpp
                         ${PROJECT_SOURCE_DIR}/scripted/temp_dir.cpp)
target_include_directories(apply_e2e PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(apply_e2e PRIVATE apply_text apply_build_settings ${APPLY_VTERM_TARGET} GTest::gtest GTest::gtest_main)
if(APPLY_UTIL_LIBRARY)
  target_link_libraries(apply_e2e PRIVATE ${APPLY_UTIL_LIBRARY})
endif()
target_compile_definitions(apply_e2e PRIVATE APPLY_E2E_PROGRAM="$<TARGET_FILE:apply>"
                                            APPLY_E2E_VERSION="${PROJECT_VERSION}")
if(APPLY_SANITIZE)
  target_compile_definitions(apply_e2e PRIVATE APPLY_E2E_SANITIZED)
endif()
add_dependencies(apply_e2e apply)

gtest_discover_tests(apply_e2e
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS e2e TIMEOUT ${APPLY_TEST_TIMEOUT})

# The BBS door, reached as BBSes reach doors (a pseudo-terminal, pipes, a telnet socket on
# 127.0.0.1), its output read through libvterm as a code page 437 terminal.
add_executable(apply_door_e2e door_end_to_end_test.cpp door_client.cpp e2e_child.cpp e2e_terminal.cpp
                              ${PROJECT_SOURCE_DIR}/scripted/temp_dir.cpp)
target_include_directories(apply_door_e2e PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(apply_door_e2e PRIVATE apply_scripted apply_shell apply_host apply_text
                      apply_build_settings ${APPLY_VTERM_TARGET} GTest::gtest GTest::gtest_main)
if(APPLY_UTIL_LIBRARY)
  target_link_libraries(apply_door_e2e PRIVATE ${APPLY_UTIL_LIBRARY})
endif()
target_compile_definitions(apply_door_e2e PRIVATE APPLY_E2E_PROGRAM="$<TARGET_FILE:apply>")
add_dependencies(apply_door_e2e apply)
gtest_discover_tests(apply_door_e2e
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS door TIMEOUT ${APPLY_TEST_TIMEOUT})
