# The security engine is measured beside the same libcrypto calls made directly (Debian
# libssl-dev, installed by scripts/bench.sh); the library itself only opens libcrypto at run time.
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_security PRIVATE OpenSSL::Crypto)
# The card engine runs on the test stand-in of the card library, opened from a home of its own.
add_library(zor_bench_sdf SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/fake_sdf.c
            ${PROJECT_SOURCE_DIR}/tests/fakes/fake_gmssl_crypto.c)
target_include_directories(zor_bench_sdf PRIVATE ${PROJECT_SOURCE_DIR}/infra)
target_link_libraries(zor_bench_sdf PRIVATE OpenSSL::Crypto)
set_target_properties(zor_bench_sdf PROPERTIES OUTPUT_NAME deviceapi NO_SONAME ON
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/security_home/lib)
add_dependencies(bench_security zor_bench_sdf)
target_compile_definitions(bench_security PRIVATE ZOR_BENCH_HOME="${CMAKE_CURRENT_BINARY_DIR}/security_home")
