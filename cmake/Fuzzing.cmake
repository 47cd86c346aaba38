# orvalise_add_fuzzer(<target> <source> <corpus folder under tests/fuzz> <libraries...>)
# A libFuzzer executable plus a CTest test (label "fuzz") that runs it for
# ORVALISE_FUZZ_SECONDS, starting from the corpus folder's seeds and
# regression inputs. Only in a build configured with ORVALISE_FUZZ.
function(orvalise_add_fuzzer target source corpus)
  if(NOT ORVALISE_FUZZ)
    return()
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARGN})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${target})
  file(MAKE_DIRECTORY ${work} ${CMAKE_BINARY_DIR}/fuzz-crashes)
  add_test(NAME ${target}_fuzz
           COMMAND $<TARGET_FILE:${target}> -max_total_time=${ORVALISE_FUZZ_SECONDS} -max_len=4096 -timeout=10
                   -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-crashes/${target}- ${work}
                   ${PROJECT_SOURCE_DIR}/tests/fuzz/${corpus})
  set_tests_properties(${target}_fuzz PROPERTIES LABELS fuzz)
endfunction()
