# The Debian packages installed, used and purged as an operator would, in a throwaway root (a
# private mount namespace over overlays of /etc, /usr and /var, with process ids of its own; root
# only). The first test builds the packages from this build directory; the load test starts fifty
# sessions, so it runs in the pass of the serve tests. The tests that make the account apply in a
# namespace of their own take turns, for the sessions and servers they run; a process of the
# account's number elsewhere does not stop purge, which sees only the throwaway root's own.
add_test(NAME package.build
  COMMAND ${APPLY_PYTHON3} ${CMAKE_SOURCE_DIR}/package/tests/package_test.py build
          --build ${CMAKE_BINARY_DIR})
set_tests_properties(package.build PROPERTIES LABELS package TIMEOUT 900 FIXTURES_SETUP debs)
add_test(NAME package.install
  COMMAND ${APPLY_PYTHON3} ${CMAKE_SOURCE_DIR}/package/tests/package_test.py install
          --build ${CMAKE_BINARY_DIR})
set_tests_properties(package.install PROPERTIES LABELS package TIMEOUT 300 FIXTURES_REQUIRED debs
                     RESOURCE_LOCK apply_account)
add_test(NAME package.load
  COMMAND ${APPLY_PYTHON3} ${CMAKE_SOURCE_DIR}/package/tests/package_test.py load
          --build ${CMAKE_BINARY_DIR})
set_tests_properties(package.load PROPERTIES LABELS "package;serve" TIMEOUT 600
                     FIXTURES_REQUIRED debs RESOURCE_LOCK apply_account)
# Every setting the door reads is in the package's door.conf and in the README, with its default.
add_test(NAME package.settings
  COMMAND ${APPLY_PYTHON3} ${CMAKE_SOURCE_DIR}/package/tests/package_test.py settings
          --build ${CMAKE_BINARY_DIR})
set_tests_properties(package.settings PROPERTIES LABELS package TIMEOUT 60)
