# The memory a large answer takes: its own program, since it counts every
# allocation through a replaced operator new.
add_executable(test_system_memory ${CMAKE_CURRENT_LIST_DIR}/large_answer_memory.cpp)
target_link_libraries(test_system_memory PRIVATE velmora_lib GTest::gtest GTest::gtest_main)
target_include_directories(test_system_memory PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_system_memory PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(test_system_memory DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 300)
