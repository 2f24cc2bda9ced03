# The signal tests run a harness process that installs the handler and is
# then ended by the signal.
add_executable(signal_harness ${CMAKE_SOURCE_DIR}/tests/fakes/signal_harness/main.cpp)
target_link_libraries(signal_harness PRIVATE velmora_lib)
add_dependencies(test_singbox signal_harness)
target_compile_definitions(test_singbox PRIVATE SIGNAL_HARNESS="$<TARGET_FILE:signal_harness>")
