# libFuzzer executables (clang, -DVELMORA_FUZZ=ON): fuzz_<name> in the build
# folder. scripts/run-fuzz.sh runs them.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
add_custom_target(fuzz_targets)
foreach(t ${VELMORA_FUZZ_TARGETS})
  velmora_fuzz_executable(fuzz_${t} ${t})
  target_link_options(fuzz_${t} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets fuzz_${t})
endforeach()
