# The fetch benchmark reads zortestd's replayed result, started by the tests' fixture; libpq beside
# it when pkg-config finds it (scripts/bench.sh starts the PostgreSQL server it reads from).
add_dependencies(bench_qac_fetch zortestd)
target_compile_definitions(bench_qac_fetch PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                                   ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures")
target_include_directories(bench_qac_fetch PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_qac_fetch PRIVATE zorcli_static)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(ZOR_LIBPQ QUIET IMPORTED_TARGET libpq)
endif()
if(ZOR_LIBPQ_FOUND)
  target_compile_definitions(bench_qac_fetch PRIVATE ZOR_HAVE_LIBPQ=1)
  target_link_libraries(bench_qac_fetch PRIVATE PkgConfig::ZOR_LIBPQ)
endif()
