# Fails when the shared client library exports a symbol that dbclient.h does
# not declare, or misses one that it declares.  Run as
#   cmake -DNM=<nm> -DLIB=<libdbclient.so> -DHEADER=<dbclient.h> -P exports.cmake
cmake_policy(SET CMP0057 NEW)

# What the header declares: comments, preprocessor lines, the C linkage
# block and the bodies of structures dropped, every remaining declaration
# names one function or variable, unless it is a typedef.
file(READ ${HEADER} text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
string(REGEX REPLACE "\n[ \t]*#[^\n]*" "" text "\n${text}")
string(REPLACE "extern \"C\" {" "" text "${text}")
string(REGEX REPLACE "{[^{}]*}" "" text "${text}")
string(REPLACE "}" "" text "${text}")
string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
string(REPLACE ";" "\n" text "${text}")
string(REGEX MATCHALL "[^\n]+" declarations "${text}")
set(declared)
foreach(decl IN LISTS declarations)
  string(STRIP "${decl}" decl)
  if(decl STREQUAL "" OR decl MATCHES "^typedef ")
    continue()
  endif()
  if(decl MATCHES "^[^(]*\\( ?\\* ?([A-Za-z_][A-Za-z0-9_]*) ?\\)")
    list(APPEND declared ${CMAKE_MATCH_1})    # a pointer to a function
  elseif(decl MATCHES "^[^(]*[ *]([A-Za-z_][A-Za-z0-9_]*) ?\\(")
    list(APPEND declared ${CMAKE_MATCH_1})    # a function
  elseif(decl MATCHES "[ *]([A-Za-z_][A-Za-z0-9_]*) ?(\\[.*\\])?$")
    list(APPEND declared ${CMAKE_MATCH_1})    # a variable
  else()
    message(FATAL_ERROR "cannot tell what this declaration of ${HEADER} declares: ${decl}")
  endif()
endforeach()
if(NOT "msqlConnect" IN_LIST declared OR NOT "msqlErrMsg" IN_LIST declared)
  message(FATAL_ERROR "reading ${HEADER} found too little: ${declared}")
endif()

# What the library exports.
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIB} failed (${rc})")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()

set(stray)
foreach(name IN LISTS exported)
  if(NOT name IN_LIST declared)
    list(APPEND stray ${name})
  endif()
endforeach()
set(missing)
foreach(name IN LISTS declared)
  if(NOT name IN_LIST exported)
    list(APPEND missing ${name})
  endif()
endforeach()
if(stray OR missing)
  message(FATAL_ERROR "exported but not declared in dbclient.h: ${stray}\n"
                      "declared in dbclient.h but not exported: ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${count} symbols exported, each declared in dbclient.h")
