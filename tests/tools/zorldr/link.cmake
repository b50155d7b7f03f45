# The loader's code over the static client and infrastructure archives; the tests also run the
# real program, against zortestd and with stand-ins of the client library's build tag preloaded.
target_link_libraries(${name} PRIVATE zorldr_static zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
# The server tests' raw client watches the server while the loader's own connections fail.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${name} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
if(TARGET zorldr)
  add_dependencies(${name} zorldr)
  target_compile_definitions(${name} PRIVATE ZORLDR_PATH="$<TARGET_FILE:zorldr>")
  include(${PROJECT_SOURCE_DIR}/tests/fakes/fake_cli_tag.cmake)
endif()
