# The include graph follows the layers; the check itself refuses a file that reaches upward.
add_test(NAME Layers.SourcesIncludeOnlyTheirOwnAndLowerLayers
         COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
add_test(NAME Layers.AnUpwardIncludeIsRefused
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/layers
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
set_tests_properties(Layers.AnUpwardIncludeIsRefused PROPERTIES
  PASS_REGULAR_EXPRESSION "pc/upward.h includes shell/program.h")
add_test(NAME Layers.ASystemHeaderInTheTerminalProtocolIsRefused
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/layers_system
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
set_tests_properties(Layers.ASystemHeaderInTheTerminalProtocolIsRefused PROPERTIES
  PASS_REGULAR_EXPRESSION "term/posix.h includes the system header <unistd.h>, but term is pure")
