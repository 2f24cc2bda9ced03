# The shipped page (the road build, pointed at loopback) in the real window:
# served policy, title bar and resting motion. Each runs where nothing but its own backend
# can answer on the road's address (road.cmake).
add_test(NAME e2e_page
  COMMAND ${VELMORA_LOOPBACK_ONLY} ${VELMORA_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/page/page.e2e.mjs)
set_tests_properties(e2e_page PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED road_address_held
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

add_test(NAME e2e_signin
  COMMAND ${VELMORA_LOOPBACK_ONLY} ${VELMORA_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/page/signin.e2e.mjs)
set_tests_properties(e2e_signin PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED road_address_held
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_ROAD_BACKEND=127.0.0.8:18788;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

add_test(NAME e2e_motion
  COMMAND ${VELMORA_LOOPBACK_ONLY} ${VELMORA_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/page/motion.e2e.mjs)
set_tests_properties(e2e_motion PROPERTIES LABELS e2e TIMEOUT 420 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED road_address_held
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_ROAD_BACKEND=127.0.0.8:18788;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

add_test(NAME e2e_prompts
  COMMAND ${VELMORA_LOOPBACK_ONLY} ${VELMORA_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/page/prompts.e2e.mjs)
set_tests_properties(e2e_prompts PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED road_address_held
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_ROAD_BACKEND=127.0.0.8:18788;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMORA_DISPLAY_SCREEN=1600x1000x24")
