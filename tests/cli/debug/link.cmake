# The PL debugger client of the client library, with its internal functions, against scripted
# peers and against zortestd's scripted debugger.
target_link_libraries(${name} PRIVATE zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${name} PRIVATE OpenSSL::Crypto)
