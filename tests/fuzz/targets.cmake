# The fuzz targets: one source <name>_fuzz.cpp each, its seed corpus in
# corpus/<name>/. velmora_fuzz_executable(<exe> <name> [sources...]) builds one
# of them as <exe> with what that target links.
set(VELMORA_FUZZ_TARGETS daemon_reply grpc_judge daemon_client bridge_message asset_uri utf8_json)
set(VELMORA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_SOURCE_DIR}/tests/vpn/pb_oracle.cmake)

function(velmora_fuzz_executable exe name)
  add_executable(${exe} ${VELMORA_FUZZ_DIR}/${name}_fuzz.cpp ${ARGN})
  target_link_libraries(${exe} PRIVATE velmora_lib)
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(name STREQUAL "daemon_reply")
    target_link_libraries(${exe} PRIVATE vpn_pb_oracle)
  endif()
endfunction()
