# The probe runs each secret-store call in a process of its own.
add_executable(secret_probe ${CMAKE_SOURCE_DIR}/tests/secrets/secret_probe.cpp)
target_link_libraries(secret_probe PRIVATE velmora_lib)
add_dependencies(test_secrets secret_probe)
target_compile_definitions(test_secrets PRIVATE SECRET_PROBE="$<TARGET_FILE:secret_probe>")
