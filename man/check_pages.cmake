# Formats each manual page with groff and fails on any warning or error.
# Run as  cmake "-DPAGES=page;page..." -P check_pages.cmake
find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "groff not found (Debian: groff-base)")
endif()
set(failed)
foreach(page IN LISTS PAGES)
  execute_process(COMMAND ${GROFF} -man -z -ww -t ${page}
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message("${page}:\n${warnings}")
    list(APPEND failed ${page})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "pages with warnings: ${failed}")
endif()
