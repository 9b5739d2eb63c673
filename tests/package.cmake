# The Debian packages installed, used and purged as an operator would, in a throwaway root (a
# private mount namespace over overlays of /etc, /usr and /var; root only). The first test builds
# the packages from this build directory; the load test starts fifty sessions, so it runs in the
# pass of the serve tests. The tests that make the account apply in a namespace of their own take
# turns: the account gets the same number in each, and userdel refuses while another's sessions
# run under it.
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
