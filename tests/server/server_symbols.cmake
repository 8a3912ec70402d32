# Fails when the server defines or references the client library's
# transport or query operations: it speaks the protocol through the
# protocol layer's wire* helpers and reads its settings with the client's
# configuration reader, and nothing else of the client.  Run as
#   cmake -DNM=<nm> -DBIN=<urlstatd> -P server_symbols.cmake
cmake_policy(SET CMP0057 NEW)
# Of the client, only the configuration reader's entry points.
set(allowed_msql msqlLoadConfigFile msqlGetIntConf msqlGetCharConf msqlConfigLoaded)
# The client's transport and its helpers, which carry no msql prefix.
set(forbidden readPkt writePkt packetBuf packet initNet intToBuf bufToInt
    packInt32 unpackInt32 dropSocketBuffer inSignalHandler closeServer
    setServerSock initialiseApi sendRequest readStatusReply readQueryData
    curServerSock pipeHandler)
# What it must use instead.
set(required wireEncodeLength wireDecodeLength wireEncodeValue confReadFile
    confOpenFile)

execute_process(COMMAND ${NM} ${BIN} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${BIN} failed (${rc})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  # "<address> <type> <name>" for a definition, "<type> <name>" for a
  # reference; symbol versions (@GLIBC...) are not ours.
  if(line MATCHES "([A-Za-z]) ([^ @]+)(@.*)?$")
    list(APPEND names "${CMAKE_MATCH_2}")
  endif()
endforeach()
set(stray)
foreach(name IN LISTS names)
  if(name MATCHES "^msql[A-Z]" AND NOT name IN_LIST allowed_msql)
    list(APPEND stray ${name})
  elseif(name IN_LIST forbidden)
    list(APPEND stray ${name})
  endif()
endforeach()
if(stray)
  list(REMOVE_DUPLICATES stray)
  message(FATAL_ERROR "urlstatd uses the client's transport or queries: ${stray}")
endif()
set(missing)
foreach(name IN LISTS required)
  if(NOT name IN_LIST names)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "urlstatd does not use ${missing}")
endif()
message(STATUS "urlstatd uses the protocol layer and the configuration reader only")
