# The connect/disconnect soak: its own label, so `ctest -L soak` runs it alone
# and `-LE soak` leaves it out. Not in the sanitizer build, where resident
# memory says nothing (ASan keeps freed blocks in quarantine).
if(NOT VELMORA_SANITIZE)
  add_executable(test_soak ${CMAKE_CURRENT_LIST_DIR}/connect_soak.cpp)
  target_link_libraries(test_soak PRIVATE velmora_lib GTest::gtest GTest::gtest_main)
  target_include_directories(test_soak PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_soak PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME soak.connect_status_disconnect COMMAND test_soak)
  set_tests_properties(soak.connect_status_disconnect PROPERTIES LABELS soak TIMEOUT 900)
endif()
