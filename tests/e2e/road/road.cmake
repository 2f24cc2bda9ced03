# The whole road in the real window: the shipped start-up over a page built
# for the fake backend on one loopback listener, driven through
# WebKitWebDriver (label e2e; needs scripts/with-display.sh).
set(VELMORA_ROAD_BACKEND 127.0.0.8:18788)
set(VELMORA_ROAD_PAGE ${CMAKE_BINARY_DIR}/road-page)
set(VELMORA_ROAD_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets/velmora_road_assets.cpp)
file(GLOB_RECURSE VELMORA_ROAD_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/styles/* ${CMAKE_SOURCE_DIR}/web/public/*)
set(road_api http://${VELMORA_ROAD_BACKEND})
# Every outside address of the page, fall-backs included, is the road backend.
string(REGEX REPLACE ":.*" "" road_host ${VELMORA_ROAD_BACKEND})
string(REGEX REPLACE ".*:" "" road_port ${VELMORA_ROAD_BACKEND})
add_custom_command(
  OUTPUT ${VELMORA_ROAD_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/assets
  COMMAND ${CMAKE_COMMAND} -E env
    VITE_BACKEND_HOST=${VELMORA_ROAD_BACKEND}
    VITE_API_BASES=${road_api}/api/v1
    VITE_FAILOVER_RESOLVERS=${road_api}/dns-query
    VITE_ADDRESS_RESOLVERS=${road_api}/resolve,${road_api}/dns-query
    VITE_FALLBACK_ADDRESSES=${road_host}
    VITE_IP_API_BASES=http://{ip}:${road_port}/api/v1
    VITE_CHATBOT_API=${road_api}/bot
    VITE_UPDATE_MANIFEST_URL=${road_api}/landing/version.json
    VITE_PUBLIC_IP_URL=${road_api}/ip
    VITE_PROXY_CONTROL_API=${road_api}/proxy-control
    ${VELMORA_NODE} ${CMAKE_SOURCE_DIR}/web/node_modules/vite/bin/vite.js build
      --outDir ${VELMORA_ROAD_PAGE} --emptyOutDir --logLevel warn
  COMMAND ${VELMORA_NODE} ${VELMORA_PACK_ASSETS_SCRIPT} ${VELMORA_ROAD_PAGE} ${VELMORA_ROAD_ASSETS_CPP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  DEPENDS ${VELMORA_ROAD_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/vite.config.js
    ${VELMORA_PACK_ASSETS_SCRIPT}
  COMMENT "Building and packing the road page"
  VERBATIM)
add_library(velmora_road_assets STATIC ${VELMORA_ROAD_ASSETS_CPP})
target_include_directories(velmora_road_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)

add_executable(velmora_road_app ${CMAKE_SOURCE_DIR}/tests/e2e/road/road_main.cpp)
target_link_libraries(velmora_road_app PRIVATE velmora_lib velmora_road_assets)
velmora_public_ip_url(velmora_road_app ${road_api}/ip)

# The tests that take the road backend's fixed address run in network
# namespaces of their own (loopback-only.sh; skipped where none can be made),
# while this fixture holds that address on the machine's own network, as a
# running demo would.
set(VELMORA_ROAD_HOLDER ${CMAKE_SOURCE_DIR}/tests/e2e/road/hold-address.mjs)
add_test(NAME e2e_road_address_hold
  COMMAND ${VELMORA_NODE} ${VELMORA_ROAD_HOLDER} start ${CMAKE_BINARY_DIR}/road-address-holder.pid)
add_test(NAME e2e_road_address_release
  COMMAND ${VELMORA_NODE} ${VELMORA_ROAD_HOLDER} stop ${CMAKE_BINARY_DIR}/road-address-holder.pid)
set_tests_properties(e2e_road_address_hold PROPERTIES LABELS e2e FIXTURES_SETUP road_address_held
  ENVIRONMENT "VELMORA_ROAD_BACKEND=${VELMORA_ROAD_BACKEND}")
set_tests_properties(e2e_road_address_release PROPERTIES LABELS e2e FIXTURES_CLEANUP road_address_held)
set(VELMORA_LOOPBACK_ONLY ${CMAKE_SOURCE_DIR}/tests/e2e/road/loopback-only.sh)

add_test(NAME e2e_road
  COMMAND ${VELMORA_LOOPBACK_ONLY} ${VELMORA_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/road/road.e2e.mjs)
set_tests_properties(e2e_road PROPERTIES LABELS e2e TIMEOUT 360 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED road_address_held
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_ROAD_BACKEND=${VELMORA_ROAD_BACKEND};VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The shipped start-up where the network holds only loopback (skipped where no
# network namespace can be made).
add_test(NAME e2e_startup_offline
  COMMAND ${VELMORA_LOOPBACK_ONLY} ${VELMORA_NODE} --test --test-concurrency=1
    ${CMAKE_SOURCE_DIR}/tests/e2e/road/startup-offline.e2e.mjs)
set_tests_properties(e2e_startup_offline PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED road_address_held
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_ROAD_BACKEND=${VELMORA_ROAD_BACKEND};VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The daemon road against the real grpcio server: long set-ups (35 s, 100 s),
# a killed and a frozen daemon, and the app at rest after long calls, side by
# side in one run of about three minutes.
add_test(NAME e2e_daemon
  COMMAND ${VELMORA_OWN_DISPLAY} ${VELMORA_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/e2e/daemon/daemon.e2e.mjs)
set_tests_properties(e2e_daemon PROPERTIES LABELS "e2e;daemon_road" TIMEOUT 480
  ENVIRONMENT "VELMORA_ROAD_APP=$<TARGET_FILE:velmora_road_app>;VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
