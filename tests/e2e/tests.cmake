# Real-window tests: the app over a fixture page, driven through
# WebKitWebDriver under Xvfb (scripts/with-display.sh, `make test-e2e`).
velmora_pack_assets(velmora_e2e_host_assets ${CMAKE_SOURCE_DIR}/tests/e2e/fixtures/host)
add_executable(velmora_e2e_app ${CMAKE_SOURCE_DIR}/tests/e2e/app_main.cpp)
target_link_libraries(velmora_e2e_app PRIVATE velmora_lib velmora_e2e_host_assets)

pkg_check_modules(E2E_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(velmora_e2e_wmclose ${CMAKE_SOURCE_DIR}/tests/e2e/wm_close.c)
target_link_libraries(velmora_e2e_wmclose PRIVATE PkgConfig::E2E_X11)
pkg_check_modules(E2E_XFIXES REQUIRED IMPORTED_TARGET xfixes)
add_executable(velmora_e2e_xprobe ${CMAKE_SOURCE_DIR}/tests/e2e/x_probe.c)
target_link_libraries(velmora_e2e_xprobe PRIVATE PkgConfig::E2E_X11 PkgConfig::E2E_XFIXES)

find_program(VELMORA_NODE_E2E node REQUIRED)
# Each real-window test brings its own Xvfb and session bus, so that tests
# can run side by side (one app instance per bus; `ctest -j`).
set(VELMORA_OWN_DISPLAY ${CMAKE_SOURCE_DIR}/scripts/with-display.sh)
add_test(NAME e2e_host
  COMMAND ${VELMORA_OWN_DISPLAY} ${VELMORA_NODE_E2E} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/host.e2e.mjs)
set_tests_properties(e2e_host PROPERTIES LABELS e2e TIMEOUT 420
  ENVIRONMENT "VELMORA_E2E_APP=$<TARGET_FILE:velmora_e2e_app>;VELMORA_E2E_WMCLOSE=$<TARGET_FILE:velmora_e2e_wmclose>;VELMORA_E2E_XPROBE=$<TARGET_FILE:velmora_e2e_xprobe>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

add_test(NAME e2e_secrets
  COMMAND ${VELMORA_OWN_DISPLAY} ${VELMORA_NODE_E2E} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/secrets.e2e.mjs)
set_tests_properties(e2e_secrets PROPERTIES LABELS e2e TIMEOUT 180
  ENVIRONMENT "VELMORA_E2E_APP=$<TARGET_FILE:velmora_e2e_app>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

add_test(NAME e2e_instance
  COMMAND ${VELMORA_OWN_DISPLAY} ${VELMORA_NODE_E2E} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/instance.e2e.mjs)
set_tests_properties(e2e_instance PROPERTIES LABELS e2e TIMEOUT 180
  ENVIRONMENT "VELMORA_E2E_APP=$<TARGET_FILE:velmora_e2e_app>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

add_test(NAME e2e_programs
  COMMAND ${VELMORA_OWN_DISPLAY} ${VELMORA_NODE_E2E} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/programs.e2e.mjs)
set_tests_properties(e2e_programs PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "VELMORA_E2E_APP=$<TARGET_FILE:velmora_e2e_app>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

add_test(NAME e2e_stuck_desktop
  COMMAND ${VELMORA_OWN_DISPLAY} ${VELMORA_NODE_E2E} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/stuck_desktop.e2e.mjs)
set_tests_properties(e2e_stuck_desktop PROPERTIES LABELS e2e TIMEOUT 240
  ENVIRONMENT "VELMORA_E2E_APP=$<TARGET_FILE:velmora_e2e_app>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

velmora_pack_assets(velmora_e2e_web_process_assets ${CMAKE_SOURCE_DIR}/tests/e2e/fixtures/web_process)
add_executable(velmora_e2e_web_process_app ${CMAKE_SOURCE_DIR}/tests/e2e/app_main.cpp)
target_link_libraries(velmora_e2e_web_process_app PRIVATE velmora_lib velmora_e2e_web_process_assets)
add_test(NAME e2e_web_process
  COMMAND ${VELMORA_OWN_DISPLAY} ${VELMORA_NODE_E2E} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/web_process.e2e.mjs)
set_tests_properties(e2e_web_process PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "VELMORA_E2E_APP=$<TARGET_FILE:velmora_e2e_web_process_app>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
