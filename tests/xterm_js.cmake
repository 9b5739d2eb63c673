# The program in xterm.js (the headless build through node-pty, tests/xterm_js), its screens held
# against apply-shot's pictures. It needs Node.js and the packages of tests/xterm_js's lock file,
# which ./test.sh installs; a missing one makes the test fail and say so.

find_program(APPLY_XTERM_NODE node)
if(NOT APPLY_XTERM_NODE)
  set(APPLY_XTERM_NODE node)
endif()
add_executable(apply_xterm_js_tests xterm_js_test.cpp ${PROJECT_SOURCE_DIR}/scripted/temp_dir.cpp)
target_include_directories(apply_xterm_js_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(apply_xterm_js_tests PRIVATE apply_png GTest::gtest GTest::gtest_main)
target_compile_definitions(apply_xterm_js_tests PRIVATE
  APPLY_PROGRAM="$<TARGET_FILE:apply>"
  APPLY_SHOT_COMMAND="$<TARGET_FILE:apply-shot>"
  APPLY_NODE="${APPLY_XTERM_NODE}"
  APPLY_XTERM_JS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/xterm_js")
add_dependencies(apply_xterm_js_tests apply apply-shot)
gtest_discover_tests(apply_xterm_js_tests
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS e2e TIMEOUT ${APPLY_TEST_TIMEOUT})
