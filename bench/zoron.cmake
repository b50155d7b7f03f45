# simdjson's on-demand API is the reference of the binary JSON benchmark only (Debian
# libsimdjson-dev, installed by scripts/bench.sh); the documents are laid out by the test helper.
find_package(simdjson REQUIRED)
target_link_libraries(bench_zoron PRIVATE simdjson::simdjson)
target_include_directories(bench_zoron PRIVATE ${PROJECT_SOURCE_DIR}/tests)
