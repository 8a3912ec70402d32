# Streaming a large select out of urlstatd: rows per second and the
# server's peak memory.  Included from bench/CMakeLists.txt once Google
# Benchmark has been found.  Run by hand: build/bin/bench_server_stream
if(TARGET urlstatd)
  find_package(SQLite3 REQUIRED)
  add_executable(bench_server_stream ${CMAKE_CURRENT_LIST_DIR}/bench_server_stream.cpp)
  target_compile_options(bench_server_stream PRIVATE ${PROJECT_WARNINGS})
  target_compile_definitions(bench_server_stream PRIVATE
    URLSTATD_PATH="$<TARGET_FILE:urlstatd>")
  target_link_libraries(bench_server_stream PRIVATE dbclient SQLite::SQLite3
    benchmark::benchmark Threads::Threads)
  add_dependencies(bench_server_stream urlstatd)
endif()
