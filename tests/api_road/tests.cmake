# The page's backend client on the desktop road: its module runs in Node and
# every request goes through the real native_http_request (a line bridge).
add_executable(http_line_bridge ${CMAKE_SOURCE_DIR}/tests/api_road/http_line_bridge.cpp)
target_link_libraries(http_line_bridge PRIVATE velmora_lib)
add_test(NAME page_api_native_road
  COMMAND ${CMAKE_SOURCE_DIR}/web/node_modules/.bin/vitest run tests/unit/api-native-road.test.js
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(page_api_native_road PROPERTIES LABELS integration TIMEOUT 300
  ENVIRONMENT "VELMORA_HTTP_BRIDGE=$<TARGET_FILE:http_line_bridge>")
