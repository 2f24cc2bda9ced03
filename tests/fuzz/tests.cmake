# In the ordinary build every fuzz target is also linked with a plain driver
# that replays its committed corpus: it runs with the unit tests (and under
# the sanitizers in the ASan build). The fuzzing itself is the clang build of
# fuzz.cmake (`make fuzz`).
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
foreach(t ${VELMORA_FUZZ_TARGETS})
  velmora_fuzz_executable(fuzz_replay_${t} ${t} ${VELMORA_FUZZ_DIR}/replay_main.cpp)
  add_test(NAME fuzz_replay.${t} COMMAND fuzz_replay_${t} ${VELMORA_FUZZ_DIR}/corpus/${t})
  set_tests_properties(fuzz_replay.${t} PROPERTIES LABELS "unit;fuzz" TIMEOUT 120)
endforeach()
