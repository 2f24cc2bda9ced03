include(${CMAKE_CURRENT_LIST_DIR}/pb_oracle.cmake)
target_link_libraries(test_vpn PRIVATE vpn_pb_oracle)
target_compile_definitions(test_vpn PRIVATE
  VELMORA_PYTHON="/usr/bin/python3"
  VELMORA_FAKE_DAEMON_DIR="${CMAKE_SOURCE_DIR}/tests/fakes/daemon")
