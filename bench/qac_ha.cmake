# Connects by role and failover against zortestd instances started by the tests' fixture; libpq
# beside it when pkg-config finds it (scripts/bench.sh starts the PostgreSQL server it connects to).
add_dependencies(bench_qac_ha zortestd)
target_compile_definitions(bench_qac_ha PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                                ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures")
target_include_directories(bench_qac_ha PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_qac_ha PRIVATE zorcli_static)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(ZOR_LIBPQ QUIET IMPORTED_TARGET libpq)
endif()
if(ZOR_LIBPQ_FOUND)
  target_compile_definitions(bench_qac_ha PRIVATE ZOR_HAVE_LIBPQ=1)
  target_link_libraries(bench_qac_ha PRIVATE PkgConfig::ZOR_LIBPQ)
endif()
