# The build steps of `make run` and `make run-live` make no test, fuzz or
# benchmark program (Makefile, this build tree's ninja graph). The demo's app
# exists only where the real-window programs are built.
if(VELMORA_E2E)
  add_test(NAME delivery_run_builds_only_the_app
    COMMAND ${CMAKE_SOURCE_DIR}/tests/delivery/run_builds_only_the_app.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(delivery_run_builds_only_the_app PROPERTIES LABELS unit TIMEOUT 120)
endif()
