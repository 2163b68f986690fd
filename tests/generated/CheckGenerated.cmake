# Runs one generator into the build folder and fails unless its output equals the committed file.
# -DGENERATOR="cmd;args" -DOUTPUT=<file in the build folder> -DCOMMITTED=<file in the source tree>
list(JOIN GENERATOR " " command)
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the generator failed (${result}): ${command}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what its generator writes now; regenerate it: ${command} ${COMMITTED}")
endif()
