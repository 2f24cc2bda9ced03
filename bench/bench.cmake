# Benchmark programs. The test build compiles every one of them (never runs
# them), so that none can rot unnoticed; other builds make them on request
# (bench/*.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)
if(VELMORA_TESTS AND VELMORA_BENCH)
  set(VELMORA_BENCH_ALL "")
else()
  set(VELMORA_BENCH_ALL EXCLUDE_FROM_ALL)
endif()

add_executable(velmora_bench_bare_host ${VELMORA_BENCH_ALL} ${CMAKE_CURRENT_LIST_DIR}/bare_host.cpp)
target_link_libraries(velmora_bench_bare_host PRIVATE PkgConfig::WEBKIT)

add_executable(velmora_bench_first_paint ${VELMORA_BENCH_ALL} ${CMAKE_CURRENT_LIST_DIR}/first_paint.cpp)
target_link_libraries(velmora_bench_first_paint PRIVATE PkgConfig::BENCH_X11)

# The app's own start-up and host over a page of the bench's own.
function(velmora_bench_page_app name page source)
  velmora_pack_assets(${name}_assets ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${page})
  if(NOT (VELMORA_TESTS AND VELMORA_BENCH))
    set_target_properties(${name}_assets PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  add_executable(${name} ${VELMORA_BENCH_ALL} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source})
  target_link_libraries(${name} PRIVATE velmora_lib ${name}_assets)
endfunction()
velmora_bench_page_app(velmora_bench_bridge_app bridge-page bridge_app.cpp)
velmora_bench_page_app(velmora_bench_large_app large-page large_app.cpp)

# The benchmarks that bench/*.sh compile by hand, compiled here as well.
if(VELMORA_TESTS AND VELMORA_BENCH)
  add_executable(velmora_bench_assets ${CMAKE_CURRENT_LIST_DIR}/assets_bench.cpp)
  target_link_libraries(velmora_bench_assets PRIVATE velmora_assets velmora_lib)
  add_executable(velmora_bench_http ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
  target_link_libraries(velmora_bench_http PRIVATE velmora_lib)
  add_executable(velmora_bench_monitor ${CMAKE_CURRENT_LIST_DIR}/monitor_bench.cpp)
  target_link_libraries(velmora_bench_monitor PRIVATE velmora_lib)
  add_executable(velmora_bench_utf8 ${CMAKE_CURRENT_LIST_DIR}/utf8_bench.cpp)
  target_link_libraries(velmora_bench_utf8 PRIVATE velmora_lib)

  # grpc++ client and server code from the protocol definition.
  find_program(VELMORA_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
  find_package(Protobuf REQUIRED)
  pkg_check_modules(BENCH_GRPC REQUIRED IMPORTED_TARGET grpc++)
  set(BENCH_GRPC_OUT ${CMAKE_BINARY_DIR}/generated/bench_grpc)
  file(MAKE_DIRECTORY ${BENCH_GRPC_OUT})
  add_custom_command(
    OUTPUT ${BENCH_GRPC_OUT}/vpndaemon.pb.cc ${BENCH_GRPC_OUT}/vpndaemon.grpc.pb.cc
    COMMAND protobuf::protoc -I ${CMAKE_SOURCE_DIR}/proto --cpp_out=${BENCH_GRPC_OUT}
            --grpc_out=${BENCH_GRPC_OUT} --plugin=protoc-gen-grpc=${VELMORA_GRPC_CPP_PLUGIN}
            ${CMAKE_SOURCE_DIR}/proto/vpndaemon.proto
    DEPENDS ${CMAKE_SOURCE_DIR}/proto/vpndaemon.proto
    COMMENT "protoc vpndaemon.proto (grpc++, daemon benchmark)")
  add_executable(velmora_bench_daemon ${CMAKE_CURRENT_LIST_DIR}/daemon_bench.cpp
    ${BENCH_GRPC_OUT}/vpndaemon.pb.cc ${BENCH_GRPC_OUT}/vpndaemon.grpc.pb.cc)
  target_include_directories(velmora_bench_daemon SYSTEM PRIVATE ${BENCH_GRPC_OUT})
  target_link_libraries(velmora_bench_daemon PRIVATE velmora_lib PkgConfig::BENCH_GRPC
    protobuf::libprotobuf)
  set_source_files_properties(${BENCH_GRPC_OUT}/vpndaemon.pb.cc ${BENCH_GRPC_OUT}/vpndaemon.grpc.pb.cc
    PROPERTIES COMPILE_OPTIONS -w)
endif()
