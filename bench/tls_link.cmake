# The TLS link benchmark: the tests' loopback peer, and OpenSSL called directly for the raw side.
find_package(OpenSSL 3 REQUIRED)
target_include_directories(bench_tls_link PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_tls_link PRIVATE OpenSSL::SSL OpenSSL::Crypto)
target_sources(bench_tls_link PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tls_link_raw.cpp)
