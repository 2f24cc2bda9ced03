# Benchmark programs; built only on request (bench/startup.sh), never by the
# default build or the tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)

add_executable(velmora_bench_bare_host EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/bare_host.cpp)
target_link_libraries(velmora_bench_bare_host PRIVATE PkgConfig::WEBKIT)

add_executable(velmora_bench_first_paint EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/first_paint.cpp)
target_link_libraries(velmora_bench_first_paint PRIVATE PkgConfig::BENCH_X11)

velmora_pack_assets(velmora_bench_bridge_assets ${CMAKE_CURRENT_LIST_DIR}/bridge-page)
set_target_properties(velmora_bench_bridge_assets PROPERTIES EXCLUDE_FROM_ALL TRUE)
add_executable(velmora_bench_bridge_app EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/bridge_app.cpp)
target_link_libraries(velmora_bench_bridge_app PRIVATE velmora_lib velmora_bench_bridge_assets)
