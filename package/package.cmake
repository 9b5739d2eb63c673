# The Debian package, built by CPack: `cmake --build --preset app --target package` writes
# build/app/apply_<version>-<release>_<arch>.deb. scripts/check-package builds it, checks it with
# lintian and installs it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME apply)
set(CPACK_PACKAGE_VENDOR "the apply developers")
set(CPACK_PACKAGE_CONTACT "The apply developers <apply@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "application form of a group, full screen on a text terminal")
# The extended description, its lines kept under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION_FILE "${CMAKE_CURRENT_LIST_DIR}/description")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ libraries it links, found by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Debian wants beyond the plain install: read by prepare_deb.cmake when CPack runs.
set(CPACK_APPLY_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_APPLY_DEBIAN_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_APPLY_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/prepare_deb.cmake")
include(CPack)
