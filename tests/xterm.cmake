# The program in Debian's xterm on a private Xvfb, in a TrueType and a bitmap font, its screens
# held against apply-shot's pictures by screenshot and its title fade by xterm's log of the bytes
# it read (tests/xterm/xterm_test.py). ./test.sh
# installs xterm, Xvfb, xwd, xdotool and the fonts; a missing one makes the test fail and say so.
find_program(APPLY_XTERM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT APPLY_XTERM_PYTHON3)
  set(APPLY_XTERM_PYTHON3 python3)
endif()
foreach(font truetype bitmap)
  add_test(NAME xterm.${font}
    COMMAND ${APPLY_XTERM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/xterm/xterm_test.py ${font}
            --program $<TARGET_FILE:apply> --shot $<TARGET_FILE:apply-shot>)
  set_tests_properties(xterm.${font} PROPERTIES LABELS e2e TIMEOUT ${APPLY_TEST_TIMEOUT})
endforeach()

# The program in kitty and Alacritty, terminals drawn by OpenGL, on a private Xvfb with Mesa's
# software renderer (llvmpipe), each in a configuration and a font directory of the test's own
# (tests/xterm/gl_terminal_test.py); ./test.sh installs them and Mesa's drivers.
foreach(terminal kitty alacritty)
  add_test(NAME ${terminal}.llvmpipe
    COMMAND ${APPLY_XTERM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/xterm/gl_terminal_test.py ${terminal}
            --program $<TARGET_FILE:apply> --shot $<TARGET_FILE:apply-shot>)
  set_tests_properties(${terminal}.llvmpipe PROPERTIES LABELS e2e TIMEOUT ${APPLY_TEST_TIMEOUT})
endforeach()
