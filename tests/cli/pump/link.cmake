# The pump is a caller of the client library; its internal functions come from the static archive.
# End-to-end tests run against zortestd with the real security engine for the login.
target_link_libraries(${name} PRIVATE zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${name} PRIVATE OpenSSL::Crypto)
target_compile_definitions(${name} PRIVATE PUMP_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/cli/pump/golden")
