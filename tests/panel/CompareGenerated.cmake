# Regenerates a committed table with its generator and fails when the two differ.
execute_process(COMMAND ${GEN} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generator failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REF} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${REF} is not what its generator writes: regenerate it")
endif()
