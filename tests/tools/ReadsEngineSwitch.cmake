# Fails when a tool that runs shader programs lacks the switch that reads KORV_SHADERS: the README
# promises that the tools honour it, and without the switch linked the variable does nothing at all.
#     cmake -DNM=<nm> -DPROGRAM=<program> -P ReadsEngineSwitch.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
if(NOT symbols MATCHES "sm3::control::UseInterpreter")
  message(FATAL_ERROR "${PROGRAM} does not link sm3_control: KORV_SHADERS would do nothing there")
endif()
