# The security engine is measured beside the same libcrypto calls made directly (Debian
# libssl-dev, installed by scripts/bench.sh); the library itself only opens libcrypto at run time.
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_security PRIVATE OpenSSL::Crypto)
