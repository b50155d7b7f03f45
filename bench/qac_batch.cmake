# The batch insert benchmark: location over hand-built descriptions, and execution against zortestd
# (started by the tests' fixture, rows discarded).
add_dependencies(bench_qac_batch zortestd)
target_compile_definitions(bench_qac_batch PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                                   ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures")
target_include_directories(bench_qac_batch PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_qac_batch PRIVATE zorcli_static)
# libpq beside it when pkg-config finds it (scripts/bench.sh starts the PostgreSQL server).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(ZOR_LIBPQ QUIET IMPORTED_TARGET libpq)
endif()
if(ZOR_LIBPQ_FOUND)
  target_compile_definitions(bench_qac_batch PRIVATE ZOR_HAVE_LIBPQ=1)
  target_link_libraries(bench_qac_batch PRIVATE PkgConfig::ZOR_LIBPQ)
endif()
