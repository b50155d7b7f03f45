# The export benchmark runs rowDumpMain against zortestd's replayed tables, started by the tests'
# fixture; libpq beside it when pkg-config finds it (scripts/bench.sh starts the PostgreSQL server
# whose COPY it runs).
add_dependencies(bench_rowdump zortestd)
target_compile_definitions(bench_rowdump PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                                 ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures")
target_include_directories(bench_rowdump PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_rowdump PRIVATE rowdump_static zorcli_static)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(ZOR_LIBPQ QUIET IMPORTED_TARGET libpq)
endif()
if(ZOR_LIBPQ_FOUND)
  target_compile_definitions(bench_rowdump PRIVATE ZOR_HAVE_LIBPQ=1)
  target_link_libraries(bench_rowdump PRIVATE PkgConfig::ZOR_LIBPQ)
endif()
