# The tray through D-Bus: the app as shipped over a fixture page, a fake
# StatusNotifierWatcher on a private bus, under Xvfb (`make test-e2e`).
if(VELMORA_E2E AND EXISTS ${CMAKE_SOURCE_DIR}/src/host/app.h)
  velmora_pack_assets(velmora_tray_fixture_assets ${CMAKE_CURRENT_LIST_DIR}/fixtures/page)
  add_executable(velmora_tray_e2e_app ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(velmora_tray_e2e_app PRIVATE velmora_lib velmora_tray_fixture_assets)
  add_test(NAME e2e_tray
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-display.sh /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tray_e2e.py
            $<TARGET_FILE:velmora_tray_e2e_app> ${CMAKE_SOURCE_DIR})
  set_tests_properties(e2e_tray PROPERTIES LABELS e2e TIMEOUT 300)
endif()
