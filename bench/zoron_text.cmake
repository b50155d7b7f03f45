# RapidJSON's writer is the reference of the JSON text benchmark only (Debian rapidjson-dev,
# header-only, installed by scripts/bench.sh); the documents are laid out by the test helper.
target_include_directories(bench_zoron_text PRIVATE ${PROJECT_SOURCE_DIR}/tests)
