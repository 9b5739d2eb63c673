# The Debian packages, built by CPack: `cmake --build --preset app --target package` writes
# build/app/apply_<version>-<release>_<arch>.deb (the program), apply-door_<version>-<release>_all.deb
# (the SSH door and its server) and, once serve/web holds the bridge, apply-web_..._<arch>.deb (the
# web terminal). scripts/check-package builds them, checks them with lintian and installs them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME apply)
set(CPACK_PACKAGE_VENDOR "the apply developers")
set(CPACK_PACKAGE_CONTACT "The apply developers <apply@example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE apply)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The C and C++ libraries it links, found by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(apply_debian_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# One package a component. Each description's first line is its summary; its lines are kept
# under 80 characters.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program door)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME apply)
file(READ "${CMAKE_CURRENT_LIST_DIR}/description" CPACK_DEBIAN_PROGRAM_DESCRIPTION)
string(PREPEND CPACK_DEBIAN_PROGRAM_DESCRIPTION
       "application form of a group, full screen on a text terminal\n")

set(CPACK_DEBIAN_DOOR_PACKAGE_NAME apply-door)
set(CPACK_DEBIAN_DOOR_PACKAGE_ARCHITECTURE all)
file(READ "${CMAKE_CURRENT_LIST_DIR}/door/description" CPACK_DEBIAN_DOOR_DESCRIPTION)
set(CPACK_DEBIAN_DOOR_PACKAGE_DEPENDS
    "apply (= ${apply_debian_version}), openssh-server (>= 1:9.2), adduser, passwd, systemd")
set(CPACK_DEBIAN_DOOR_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/door/postinst ${CMAKE_CURRENT_LIST_DIR}/door/prerm
    ${CMAKE_CURRENT_LIST_DIR}/door/postrm ${CMAKE_CURRENT_LIST_DIR}/door/conffiles)
include(${CMAKE_CURRENT_LIST_DIR}/door.cmake)

# The web terminal's bridge comes with serve/web; without it there is no such package.
if(EXISTS "${PROJECT_SOURCE_DIR}/serve/web/bridge.mjs")
  list(APPEND CPACK_COMPONENTS_ALL web)
  set(CPACK_DEBIAN_WEB_PACKAGE_NAME apply-web)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/web/description" CPACK_DEBIAN_WEB_DESCRIPTION)
  set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS
      "apply-door (= ${apply_debian_version}), nodejs (>= 18)")
  set(CPACK_DEBIAN_WEB_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_LIST_DIR}/web/postinst ${CMAKE_CURRENT_LIST_DIR}/web/prerm
      ${CMAKE_CURRENT_LIST_DIR}/web/postrm ${CMAKE_CURRENT_LIST_DIR}/web/conffiles)
  include(${CMAKE_CURRENT_LIST_DIR}/web.cmake)
else()
  message(STATUS "serve/web/bridge.mjs is not in this tree: no apply-web package")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/description ${CMAKE_CURRENT_LIST_DIR}/door/description
             ${CMAKE_CURRENT_LIST_DIR}/web/description)

# What Debian wants beyond the plain install: read by prepare_deb.cmake when CPack runs.
set(CPACK_APPLY_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_APPLY_DEBIAN_VERSION "${apply_debian_version}")
set(CPACK_APPLY_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/prepare_deb.cmake")
include(CPack)
