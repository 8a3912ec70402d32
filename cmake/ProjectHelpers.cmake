# Helpers every folder's CMakeLists.txt uses, so that each program, library
# and test is built the same way.

# Compiles target's own sources with the project's warnings.
function(project_warnings target)
  target_compile_options(${target} PRIVATE ${PROJECT_WARNINGS})
endfunction()

# add_project_test(NAME SOURCES src... [LIBS lib...] [DEFINITIONS def...]
#                  [PROPERTIES prop value ...] [NO_DISCOVERY])
# A GoogleTest executable built with the project's warnings whose cases
# CTest runs one by one (discovered when the tests run, so building needs no
# test binary to start).  NO_DISCOVERY leaves registering to the caller.
function(add_project_test name)
  cmake_parse_arguments(T "NO_DISCOVERY" "" "SOURCES;LIBS;DEFINITIONS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  project_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(NOT T_NO_DISCOVERY)
    if(T_PROPERTIES)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${T_PROPERTIES})
    else()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
    endif()
  endif()
endfunction()

# add_postgresql_variant(NAME)
# Registers the cases of the test executable NAME a second time, as
# "pg.<case>", with URLSTAT_BACKEND=postgresql: TestServer then runs
# urlstatd on a fresh database of the private PostgreSQL cluster that the
# fixture PgCluster (tests/pg) starts.  Nothing in a build without libpq.
function(add_postgresql_variant name)
  if(NOT URLSTATD_WITH_PG)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "pg."
    PROPERTIES ENVIRONMENT URLSTAT_BACKEND=postgresql FIXTURES_REQUIRED PgCluster)
endfunction()
