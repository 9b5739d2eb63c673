# Run by CPack on the staged install before it builds the .deb files: turns the plain install into
# what Debian's policy asks of a package. Each package (a component's folder under CPack's
# staging folder) gets the machine-readable copyright file, the Debian changelog, compressed, and
# its lintian overrides; the program loses the sections a stripped binary still carries and its
# manual page is compressed.
cmake_minimum_required(VERSION 3.25)

set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(program "${staging}/program${prefix}")
if(NOT EXISTS "${program}/bin/apply")
  message(FATAL_ERROR "prepare_deb: no staged program at ${program}/bin/apply")
endif()

# The changelog's latest entry must be the version being packaged.
file(STRINGS "${CPACK_APPLY_PACKAGE_DIR}/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^apply \\(${CPACK_APPLY_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "prepare_deb: package/changelog starts with \"${first}\"; its latest entry "
                      "must be for ${CPACK_APPLY_DEBIAN_VERSION}")
endif()

# CPack's strip leaves the compiler's .comment and the .note section; dh_strip removes them too.
execute_process(COMMAND "${CPACK_APPLY_STRIP}" --remove-section=.comment --remove-section=.note
                        "${program}/bin/apply" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "prepare_deb: ${CPACK_APPLY_STRIP} ${program}/bin/apply failed")
endif()

# gzip -9n: the best compression, and no name or time stamp, so that the bytes are reproducible.
function(apply_gzip source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "prepare_deb: gzip ${source} failed")
  endif()
endfunction()

function(apply_add_file source target)
  get_filename_component(directory "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${directory}")
  file(COPY_FILE "${source}" "${target}")
endfunction()

apply_gzip("${program}/share/man/man6/apply.6" "${program}/share/man/man6/apply.6.gz")
file(REMOVE "${program}/share/man/man6/apply.6" "${program}/share/doc/apply/LICENSE")

# Each component's folder and the package it makes.
set(packages program=apply door=apply-door web=apply-web)
foreach(entry IN LISTS packages)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  set(root "${staging}/${component}")
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()
  set(doc "${root}${prefix}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  apply_gzip("${CPACK_APPLY_PACKAGE_DIR}/changelog" "${doc}/changelog.Debian.gz")
  apply_add_file("${CPACK_APPLY_PACKAGE_DIR}/copyright" "${doc}/copyright")
  set(overrides "${CPACK_APPLY_PACKAGE_DIR}/lintian-overrides")
  if(NOT component STREQUAL "program")
    set(overrides "${CPACK_APPLY_PACKAGE_DIR}/${component}/lintian-overrides")
  endif()
  if(EXISTS "${overrides}")
    apply_add_file("${overrides}" "${root}${prefix}/share/lintian/overrides/${package}")
  endif()
  # The door's sshd reads drop-ins from here; the folder is the package's, empty.
  if(component STREQUAL "door")
    file(MAKE_DIRECTORY "${root}/etc/apply/sshd_config.d")
  endif()
  # The modes Debian wants whatever the umask: 0755 for every folder and whatever is executable,
  # 0644 for the rest. CPack's own staging folders otherwise take the umask's.
  execute_process(COMMAND chmod -R u=rwX,go=rX "${root}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "prepare_deb: chmod in ${root} failed")
  endif()
endforeach()
