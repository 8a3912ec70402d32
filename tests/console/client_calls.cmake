# Fails when the console library calls a client operation outside the set
# the console is meant to use.  Run as
#   cmake -DNM=<nm> -DLIB=<console library> -P client_calls.cmake
cmake_policy(SET CMP0057 NEW)
set(allowed
    msqlConnect msqlSelectDB msqlQuery msqlStoreResult msqlFetchRow
    msqlFieldSeek msqlFetchField msqlFreeResult msqlClose msqlGetHostInfo
    msqlErrMsg)
execute_process(COMMAND ${NM} -u ${LIB} OUTPUT_VARIABLE undefined
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${LIB} failed (${rc})")
endif()
string(REGEX MATCHALL "msql[A-Za-z]+" used "${undefined}")
list(REMOVE_DUPLICATES used)
set(stray)
foreach(name IN LISTS used)
  if(NOT name IN_LIST allowed)
    list(APPEND stray ${name})
  endif()
endforeach()
if(stray)
  message(FATAL_ERROR "the console calls client operations it must not: ${stray}")
endif()
message(STATUS "client operations used: ${used}")
