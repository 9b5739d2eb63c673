# Run when the web package is staged, in the staged bridge's folder: the npm packages of its lock
# file, without the tests' own, and of them only what runs here, as Debian wants it. node-pty is
# compiled by npm ci; its loaded part is build/Release/pty.node, stripped and not executable,
# and its sources, build files and other systems' binaries go, as do node-addon-api (headers
# for that build), source maps, tests and TypeScript sources.
set(apply_web_stage "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/apply/web")
execute_process(COMMAND npm ci --omit=dev --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY "${apply_web_stage}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm ci in ${apply_web_stage} failed")
endif()

set(modules "${apply_web_stage}/node_modules")
set(pty "${modules}/node-pty")
file(RENAME "${pty}/build/Release/pty.node" "${apply_web_stage}/pty.node")
file(REMOVE_RECURSE "${modules}/node-addon-api" "${pty}/build" "${pty}/deps" "${pty}/node-addon-api"
     "${pty}/prebuilds" "${pty}/scripts" "${pty}/src" "${pty}/third_party" "${pty}/binding.gyp"
     "${modules}/@xterm/xterm/src")
file(MAKE_DIRECTORY "${pty}/build/Release")
file(RENAME "${apply_web_stage}/pty.node" "${pty}/build/Release/pty.node")
file(GLOB_RECURSE unwanted "${modules}/*.map" "${modules}/*.test.js" "${modules}/*.ts")
if(unwanted)
  file(REMOVE ${unwanted})
endif()

find_program(apply_strip strip REQUIRED)
execute_process(COMMAND "${apply_strip}" --strip-unneeded --remove-section=.comment
                        --remove-section=.note "${pty}/build/Release/pty.node"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "strip ${pty}/build/Release/pty.node failed")
endif()
file(CHMOD "${pty}/build/Release/pty.node" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
