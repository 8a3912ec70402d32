# Fails when a program holds any of the console's operations (urlstat.h):
# the importer and the report share the console's texts, calendar and
# schema through common/ and run none of its operations.  Run as
#   cmake -DNM=<nm> -DBINS=<programs, comma-separated> -P no_console.cmake
string(REPLACE "," ";" bins "${BINS}")
set(console myDBconnect myDBconClose runQuery printStat printTopTen findUrl
    insert_Url updateUrlAmount checkUrlExpires getHtml insertHTML findTopTen urlMatch)
foreach(bin IN LISTS bins)
  execute_process(COMMAND ${NM} -C ${bin} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${bin} failed (${rc})")
  endif()
  set(found)
  foreach(name IN LISTS console)
    # The console's are global functions: " name(" with no namespace.
    if(listing MATCHES "[ \t]${name}\\(")
      list(APPEND found ${name})
    endif()
  endforeach()
  if(found)
    message(FATAL_ERROR "${bin} holds the console's ${found}")
  endif()
endforeach()
message(STATUS "${BINS}: none of the console's operations")
