# End-to-end tests of the client against zortestd, with the OpenSSL calls of the USB-key stand-in.
target_link_libraries(${name} PRIVATE zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${name} PRIVATE OpenSSL::Crypto)
