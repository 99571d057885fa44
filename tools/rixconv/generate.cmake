# Makes the manual page and the bash completion script from rixconv's option
# table (rixconv --generate), so that both follow every option.
#   cmake -DRIXCONV=PROGRAM -DTEMPLATE=rixconv.1.in -DMAN=rixconv.1 -DCOMPLETION=rixconv.bash -P generate.cmake
execute_process(COMMAND ${RIXCONV} --generate man OUTPUT_VARIABLE options RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${RIXCONV} --generate man failed (${rc})")
endif()
file(READ ${TEMPLATE} page)
string(REPLACE "@RIXCONV_OPTIONS@\n" "${options}" page "${page}")
file(WRITE ${MAN} "${page}")
execute_process(COMMAND ${RIXCONV} --generate bash OUTPUT_FILE ${COMPLETION} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${RIXCONV} --generate bash failed (${rc})")
endif()
