# The loopback demo (`make run`: scripts/run-demo.mjs over the road build) in
# the real window, in a network namespace of its own (road.cmake).
add_test(NAME e2e_demo
  COMMAND ${VELMORA_LOOPBACK_ONLY} ${VELMORA_NODE} --test --test-concurrency=1
    ${CMAKE_SOURCE_DIR}/tests/e2e/demo/demo.e2e.mjs)
set_tests_properties(e2e_demo PROPERTIES LABELS e2e TIMEOUT 480 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED road_address_held
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_ROAD_BACKEND=${VELMORA_ROAD_BACKEND};VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The demo's stand-in daemon beside another user's module planted in the
# shared temporary folder (no display; needs root, skipped otherwise).
add_test(NAME demo_stand_in_runs_no_planted_code
  COMMAND ${VELMORA_NODE} --test ${CMAKE_SOURCE_DIR}/tests/e2e/demo/planted.test.mjs)
set_tests_properties(demo_stand_in_runs_no_planted_code PROPERTIES LABELS integration TIMEOUT 120)
