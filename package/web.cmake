# The web terminal's package (component web): the bridge with the npm packages of its lock file,
# installed when the package is staged (npm ci, without the test's own packages), and its unit.
set(apply_web_dir ${CMAKE_CURRENT_LIST_DIR}/web)
install(FILES ${PROJECT_SOURCE_DIR}/serve/web/package.json ${PROJECT_SOURCE_DIR}/serve/web/package-lock.json
        DESTINATION lib/apply/web COMPONENT web EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/serve/web/ DESTINATION lib/apply/web COMPONENT web
        EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.mjs" PATTERN "*.html" PATTERN "*.css"
        PATTERN "node_modules" EXCLUDE)
install(SCRIPT ${apply_web_dir}/stage.cmake COMPONENT web EXCLUDE_FROM_ALL)
install(FILES ${apply_web_dir}/web.conf DESTINATION /etc/apply COMPONENT web EXCLUDE_FROM_ALL)
install(FILES ${apply_web_dir}/apply-web.service
        DESTINATION lib/systemd/system COMPONENT web EXCLUDE_FROM_ALL)
