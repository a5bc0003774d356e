# Fails when a program carries symbols of the test controls: the layer's, the device's, and the switch
# between the shader interpreter and compiled code.
#     cmake -DNM=<nm> -DPROGRAM=<program> -P NoTestCode.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
# Without its symbols a program would pass whatever it carries.
if(NOT symbols MATCHES "AppMain")
  message(FATAL_ERROR "${PROGRAM} has no symbol table to look in")
endif()
string(REGEX MATCHALL "[^\n]*((win32|d3d9)::test|sm3::control)::[^\n]*" found "${symbols}")
if(found)
  list(LENGTH found count)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "${PROGRAM} carries ${count} symbols of the test controls:\n${lines}")
endif()
