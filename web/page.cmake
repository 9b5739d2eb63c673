# The page for the browser tests, made by a web build inside this one (web-page/ under the build
# directory) with this build's settings and its own build-time tools. It needs Debian's
# emscripten; without it the tests of the page say so and fail.
option(APPLY_WEB_PAGE "Make the web page beside the program (needs emscripten)" ${APPLY_BUILD_TESTS})
if(NOT APPLY_WEB_PAGE)
  return()
endif()
find_file(APPLY_EMSCRIPTEN_TOOLCHAIN Emscripten.cmake
          PATHS /usr/share/emscripten/cmake/Modules/Platform /usr/lib/emscripten/cmake/Modules/Platform
          NO_DEFAULT_PATH)
set(APPLY_WEB_PAGE_FILE ${CMAKE_BINARY_DIR}/web-page/apply.html CACHE INTERNAL "The page the tests open")
if(NOT APPLY_EMSCRIPTEN_TOOLCHAIN)
  message(STATUS "The web page is not made: it needs emscripten (Debian: apt-get install "
                 "emscripten, or run ./test.sh)")
  return()
endif()

# The settings go through a cache script, which takes any text: quotes, ";" and "#" included.
set(settings_file ${CMAKE_BINARY_DIR}/web-page-settings.cmake)
set(settings "")
foreach(setting APPLY_CONTACT_ADDRESS APPLY_BANNER APPLY_TITLE_ART)
  string(APPEND settings "set(${setting} [==[${${setting}}]==] CACHE STRING \"\" FORCE)\n")
endforeach()
file(CONFIGURE OUTPUT ${settings_file} CONTENT "${settings}")

include(ExternalProject)
ExternalProject_Add(apply_web_page
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/web-page
  CMAKE_ARGS -C ${settings_file}
             -DCMAKE_TOOLCHAIN_FILE=${APPLY_EMSCRIPTEN_TOOLCHAIN}
             -DCMAKE_BUILD_TYPE=MinSizeRel -DAPPLY_BUILD_TESTS=OFF -DAPPLY_WERROR=${APPLY_WERROR}
             -DAPPLY_NATIVE_TOOLS_DIR=${CMAKE_BINARY_DIR}/tools
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${APPLY_WEB_PAGE_FILE}
  DEPENDS crunch_images psf_font)
