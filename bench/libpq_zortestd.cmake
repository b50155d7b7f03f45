# For a benchmark that reads zortestd (started by the tests' fixture) beside a local PostgreSQL
# through libpq, when pkg-config finds it (scripts/bench.sh starts that server):
# zor_bench_zortestd_libpq(<target>).
function(zor_bench_zortestd_libpq target)
  add_dependencies(${target} zortestd)
  target_compile_definitions(${target} PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                               ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(ZOR_LIBPQ QUIET IMPORTED_TARGET libpq)
  endif()
  if(ZOR_LIBPQ_FOUND)
    target_compile_definitions(${target} PRIVATE ZOR_HAVE_LIBPQ=1)
    target_link_libraries(${target} PRIVATE PkgConfig::ZOR_LIBPQ)
  endif()
endfunction()
