# The SSH door and the web page in front of it (serve/), driven as applicants would use them: a
# private sshd on loopback, ssh clients in pseudo-terminals, the web bridge, headless Chromium.
# They need OpenSSH, Python 3, Node.js with the packages of serve/web, Chromium and the fonts the
# page is tried with, which ./test.sh installs; a test that finds one missing says so and fails.

find_program(APPLY_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT APPLY_PYTHON3)
  set(APPLY_PYTHON3 python3)
endif()
set(APPLY_SERVE_DIR ${CMAKE_SOURCE_DIR}/serve)

foreach(case load drops hostile idle stop changed limits taken)
  add_test(NAME serve.door.${case}
    COMMAND ${APPLY_PYTHON3} ${APPLY_SERVE_DIR}/tests/door_test.py ${case}
            --program $<TARGET_FILE:apply>)
  set_tests_properties(serve.door.${case} PROPERTIES LABELS serve TIMEOUT 300)
endforeach()

# What the door does with the spool, run directly with stand-in programs (space: a tmpfs in a
# private mount namespace, root only).
foreach(case names bound owner limits together quick hangup retention notify abandoned space)
  add_test(NAME serve.spool.${case}
    COMMAND ${APPLY_PYTHON3} ${APPLY_SERVE_DIR}/tests/spool_test.py ${case}
            --program $<TARGET_FILE:apply>)
  set_tests_properties(serve.spool.${case} PROPERTIES LABELS serve TIMEOUT 300)
endforeach()

# The example configuration in Debian's sshd, and the account the README makes, in a private
# mount namespace (root only).
foreach(case example account su flood)
  add_test(NAME serve.server.${case}
    COMMAND ${APPLY_PYTHON3} ${APPLY_SERVE_DIR}/tests/server_test.py ${case}
            --program $<TARGET_FILE:apply>)
  set_tests_properties(serve.server.${case} PROPERTIES LABELS serve TIMEOUT 300
                       RESOURCE_LOCK apply_account)
endforeach()

find_program(APPLY_NODE node)
if(NOT APPLY_NODE)
  set(APPLY_NODE node)
endif()
# The web page: the bridge on its own, and try-web with Debian's Chromium.
add_test(NAME serve.web.rules
  COMMAND ${APPLY_NODE} --test ${APPLY_SERVE_DIR}/tests/rules_test.mjs)
set_tests_properties(serve.web.rules PROPERTIES LABELS "serve;web" TIMEOUT 60)
foreach(case http origin limits options stop)
  add_test(NAME serve.bridge.${case}
    COMMAND ${APPLY_NODE} ${APPLY_SERVE_DIR}/tests/bridge_test.mjs ${case}
            --program $<TARGET_FILE:apply>)
  set_tests_properties(serve.bridge.${case} PROPERTIES LABELS "serve;web" TIMEOUT 300)
endforeach()
foreach(case sizes finish hostile crowd accounts)
  add_test(NAME serve.web.${case}
    COMMAND ${APPLY_NODE} ${APPLY_SERVE_DIR}/tests/browser_test.mjs ${case}
            --program $<TARGET_FILE:apply>)
  set_tests_properties(serve.web.${case} PROPERTIES LABELS "serve;web" TIMEOUT 300)
endforeach()

# The BBS door's wrapper as a BBS and a plain telnet door run it, on 127.0.0.1: Debian's telnetd
# from socat with Debian's telnet client, and a telnet socket handed over as DOOR32.SYS names it.
foreach(case telnetd socket dropped)
  add_test(NAME door.bbs.${case}
    COMMAND ${APPLY_PYTHON3} ${APPLY_SERVE_DIR}/tests/bbs_door_test.py ${case}
            --program $<TARGET_FILE:apply>)
  set_tests_properties(door.bbs.${case} PROPERTIES LABELS door TIMEOUT 300)
endforeach()
