# The build-time tools (crunch_images, psf_font) run on the build machine, so the web build
# cannot compile them with its own compiler. It takes them from APPLY_NATIVE_TOOLS_DIR when that
# names a directory holding both (a native build's tools/), else builds them here from the same
# sources with the machine's compiler, in native/ under the build directory.
set(APPLY_NATIVE_TOOLS_DIR "" CACHE PATH
    "Directory with native crunch_images and psf_font; empty: the web build makes its own")
if(APPLY_NATIVE_TOOLS_DIR)
  set(apply_tools_dir ${APPLY_NATIVE_TOOLS_DIR})
  add_custom_target(apply_native_tools)
else()
  include(ExternalProject)
  set(apply_tools_dir ${CMAKE_BINARY_DIR}/native/tools)
  ExternalProject_Add(apply_native_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/native
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPLY_BUILD_TESTS=OFF -DAPPLY_WEB_PAGE=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target crunch_images psf_font
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${apply_tools_dir}/crunch_images ${apply_tools_dir}/psf_font)
endif()
foreach(tool crunch_images psf_font)
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${apply_tools_dir}/${tool})
endforeach()
