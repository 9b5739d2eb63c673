# The SSH door's package (component door): the door and the session that gives it its settings,
# the BBS door, its own sshd's configuration and unit, the settings, and the spool's tmpfiles
# entry. Only CPack installs it; a plain `cmake --install` leaves it out.
set(apply_door_dir ${CMAKE_CURRENT_LIST_DIR}/door)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/serve/apply-door ${PROJECT_SOURCE_DIR}/serve/apply-door-session
        ${PROJECT_SOURCE_DIR}/serve/apply-bbs-door DESTINATION lib/apply COMPONENT door
        EXCLUDE_FROM_ALL)
install(FILES ${apply_door_dir}/sshd_config ${apply_door_dir}/door.conf
        DESTINATION /etc/apply COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${apply_door_dir}/apply-door.service
        DESTINATION lib/systemd/system COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${apply_door_dir}/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME apply-door.conf
        COMPONENT door EXCLUDE_FROM_ALL)
