# The shipped executable's command line, run as a process (no display needed).
find_program(VELMORA_NODE_CLI node REQUIRED)
add_test(NAME command_line
  COMMAND ${VELMORA_NODE_CLI} --test ${CMAKE_CURRENT_LIST_DIR}/command_line.test.mjs)
set_tests_properties(command_line PROPERTIES LABELS unit TIMEOUT 120
  ENVIRONMENT "VELMORA_APP=$<TARGET_FILE:velmora-pro>;VELMORA_VERSION=${PROJECT_VERSION}")
