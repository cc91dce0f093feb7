# SPDX-License-Identifier: MIT
# One stage's layering, as its test checks it: a file of the stage that
# includes its own header compiles, and one that includes a header of a
# stage above it does not, for want of that header.
#   cmake -DBUILD=DIR -DSTAGE=NAME -DHEADER=FILE -P layers.cmake
foreach(probe own above)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" --target layer_probe_${STAGE}_${probe}
    RESULT_VARIABLE result_${probe} OUTPUT_VARIABLE output_${probe} ERROR_VARIABLE output_${probe})
endforeach()
if(NOT result_own EQUAL 0)
  message(FATAL_ERROR "a file of the ${STAGE} stage that includes its own header does not compile:\n${output_own}")
endif()
if(result_above EQUAL 0)
  message(FATAL_ERROR "the ${STAGE} stage can include ${HEADER}, a header of a stage above it")
endif()
string(FIND "${output_above}" "${HEADER}" named)
if(named EQUAL -1)
  message(FATAL_ERROR "the probe of ${HEADER} in the ${STAGE} stage failed for another reason:\n${output_above}")
endif()
message(STATUS "${STAGE}: cannot include ${HEADER}, a header of a stage above it")
