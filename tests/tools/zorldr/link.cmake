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
  foreach(variant other upper)
    set(target zor_fake_cli_tag_${variant})
    add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/fake_cli_tag.c)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/infra)
    set_target_properties(${target} PROPERTIES NO_SONAME ON)
    add_dependencies(${name} ${target})
  endforeach()
  target_compile_definitions(zor_fake_cli_tag_other PRIVATE FAKE_TAG="0000000000")
  target_compile_definitions(zor_fake_cli_tag_upper PRIVATE FAKE_TAG_UPPER)
  target_compile_definitions(${name} PRIVATE ZOR_FAKE_CLI_TAG_OTHER="$<TARGET_FILE:zor_fake_cli_tag_other>"
                                             ZOR_FAKE_CLI_TAG_UPPER="$<TARGET_FILE:zor_fake_cli_tag_upper>")
endif()
