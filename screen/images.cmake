# The crunched images, generated from the pictures in art/ by the crunch_images tool.
set(APPLY_ART_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../art/title.art
  ${CMAKE_CURRENT_LIST_DIR}/../art/artist_form.art
  ${CMAKE_CURRENT_LIST_DIR}/../art/coder_form.art
  ${CMAKE_CURRENT_LIST_DIR}/../art/site_form.art)
set(APPLY_IMAGES_SOURCE ${CMAKE_BINARY_DIR}/generated/screen/images.cpp)

add_custom_command(
  OUTPUT ${APPLY_IMAGES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/screen
  COMMAND crunch_images --output ${APPLY_IMAGES_SOURCE} ${APPLY_ART_SOURCES}
  DEPENDS crunch_images ${APPLY_ART_SOURCES}
  COMMENT "Crunching the screen images"
  VERBATIM)
add_custom_target(apply_images DEPENDS ${APPLY_IMAGES_SOURCE})
add_dependencies(apply_screen apply_images)

target_sources(apply_screen PRIVATE ${APPLY_IMAGES_SOURCE})
