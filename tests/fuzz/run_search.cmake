# A bounded, seeded search of one fuzz target: starts from a fresh copy of the committed inputs
# (new finds go into the copy) and stops after SECONDS. Any crash, leak or time-out fails it.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/corpus ${SCRATCH}/artifacts)
foreach(input IN LISTS INPUTS)
  file(GLOB files ${input}/*)
  file(COPY ${files} DESTINATION ${SCRATCH}/corpus)
endforeach()
execute_process(
  COMMAND ${FUZZER} -seed=${SEED} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${SCRATCH}/artifacts/ ${SCRATCH}/corpus
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the search failed (${result}); the input is in ${SCRATCH}/artifacts/")
endif()
