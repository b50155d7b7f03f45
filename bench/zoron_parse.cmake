# RapidJSON's DOM parse and Writer (Debian rapidjson-dev, header-only) and simdjson's DOM parse
# (Debian libsimdjson-dev) are the references of the JSON text parse and write benchmark only;
# both are installed by scripts/bench.sh.
find_package(simdjson REQUIRED)
target_link_libraries(bench_zoron_parse PRIVATE simdjson::simdjson)
