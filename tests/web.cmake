# The web page (web/) in Debian's Chromium through playwright-core (tests/web's lock file), held
# against apply-shot's pictures and web_expect's screens and files for the same keys. ./test.sh
# installs emscripten, Chromium, Node.js and the npm packages; a test that finds one missing
# says so and fails.
add_executable(web_expect web_expect.cpp)
target_link_libraries(web_expect PRIVATE apply_scripted apply_png)
apply_unit(web_expect 7)

find_program(APPLY_NODE node)
if(NOT APPLY_NODE)
  set(APPLY_NODE node)
endif()
foreach(case menu forms keys fade download break quit typeahead requests fit)
  add_test(NAME web.page.${case}
    COMMAND ${APPLY_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/page_test.mjs --case ${case}
            --page ${APPLY_WEB_PAGE_FILE} --shot $<TARGET_FILE:apply-shot>
            --expect $<TARGET_FILE:web_expect>)
  set_tests_properties(web.page.${case} PROPERTIES LABELS web TIMEOUT 300)
endforeach()
