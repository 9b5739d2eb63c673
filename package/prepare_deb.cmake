# Run by CPack on the staged install before it builds the .deb: turns the plain install into what
# Debian's policy asks of a package. The program loses the sections a stripped binary still
# carries, the manual page is compressed, the licence becomes the machine-readable copyright file,
# the Debian changelog is added, compressed, and so are lintian's overrides.
cmake_minimum_required(VERSION 3.25)

set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${stage}/bin/apply")
  message(FATAL_ERROR "prepare_deb: no staged program at ${stage}/bin/apply")
endif()
set(doc "${stage}/share/doc/apply")

# The changelog's latest entry must be the version being packaged.
file(STRINGS "${CPACK_APPLY_PACKAGE_DIR}/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^apply \\(${CPACK_APPLY_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "prepare_deb: package/changelog starts with \"${first}\"; its latest entry "
                      "must be for ${CPACK_APPLY_DEBIAN_VERSION}")
endif()

# CPack's strip leaves the compiler's .comment and the .note section; dh_strip removes them too.
execute_process(COMMAND "${CPACK_APPLY_STRIP}" --remove-section=.comment --remove-section=.note
                        "${stage}/bin/apply" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "prepare_deb: ${CPACK_APPLY_STRIP} ${stage}/bin/apply failed")
endif()

# gzip -9n: the best compression, and no name or time stamp, so that the bytes are reproducible.
function(apply_gzip source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "prepare_deb: gzip ${source} failed")
  endif()
endfunction()

apply_gzip("${stage}/share/man/man6/apply.6" "${stage}/share/man/man6/apply.6.gz")
file(REMOVE "${stage}/share/man/man6/apply.6")
apply_gzip("${CPACK_APPLY_PACKAGE_DIR}/changelog" "${doc}/changelog.Debian.gz")
file(REMOVE "${doc}/LICENSE")

function(apply_add_file source target)
  get_filename_component(directory "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${directory}")
  file(COPY_FILE "${source}" "${target}")
endfunction()

apply_add_file("${CPACK_APPLY_PACKAGE_DIR}/copyright" "${doc}/copyright")
apply_add_file("${CPACK_APPLY_PACKAGE_DIR}/lintian-overrides"
               "${stage}/share/lintian/overrides/apply")

# The modes Debian wants whatever the umask: 0755 for every folder and the program, 0644 for the
# rest. CPack's own staging folders otherwise take the umask's.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" OR entry STREQUAL "${stage}/bin/apply")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
