# The packer's round trip: a fixture page packed by the same build step as the
# real page, linked into its own test program (it defines embedded_assets()).
velmora_pack_assets(velmora_fixture_page_assets ${CMAKE_CURRENT_LIST_DIR}/fixtures/page)
add_executable(test_host_core_pack ${CMAKE_CURRENT_LIST_DIR}/pack_roundtrip.cpp)
target_link_libraries(test_host_core_pack PRIVATE velmora_lib velmora_fixture_page_assets
  GTest::gtest GTest::gtest_main)
target_include_directories(test_host_core_pack PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_host_core_pack PRIVATE
  VELMORA_FIXTURE_PAGE="${CMAKE_CURRENT_LIST_DIR}/fixtures/page")
set_property(TARGET test_host_core_pack PROPERTY CROSSCOMPILING_EMULATOR ${VELMORA_NO_DISPLAY})
gtest_discover_tests(test_host_core_pack DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 300)
target_compile_definitions(test_host_core PRIVATE VELMORA_NODE="${VELMORA_NODE}"
  VELMORA_PACK_SCRIPT="${VELMORA_PACK_ASSETS_SCRIPT}")

# The real page as packed for the app: well formed and self-consistent.
if(TARGET velmora_assets)
  add_executable(test_host_core_page ${CMAKE_CURRENT_LIST_DIR}/page_table.cpp)
  target_link_libraries(test_host_core_page PRIVATE velmora_lib velmora_assets GTest::gtest GTest::gtest_main)
  target_include_directories(test_host_core_page PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_property(TARGET test_host_core_page PROPERTY CROSSCOMPILING_EMULATOR ${VELMORA_NO_DISPLAY})
  gtest_discover_tests(test_host_core_page DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 300)
endif()
