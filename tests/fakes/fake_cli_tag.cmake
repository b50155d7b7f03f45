# Stand-ins of the client library's build-tag entry, preloaded by the tests of programs over the
# shared libraries: "other" answers another build's tag, "upper" this build's tag in upper case.
foreach(variant other upper)
  set(target zor_fake_cli_tag_${variant})
  if(NOT TARGET ${target})
    add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/fake_cli_tag.c)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/infra)
    set_target_properties(${target} PROPERTIES NO_SONAME ON)
  endif()
  add_dependencies(${name} ${target})
endforeach()
target_compile_definitions(zor_fake_cli_tag_other PRIVATE FAKE_TAG="0000000000")
target_compile_definitions(zor_fake_cli_tag_upper PRIVATE FAKE_TAG_UPPER)
target_compile_definitions(${name} PRIVATE ZOR_FAKE_CLI_TAG_OTHER="$<TARGET_FILE:zor_fake_cli_tag_other>"
                                           ZOR_FAKE_CLI_TAG_UPPER="$<TARGET_FILE:zor_fake_cli_tag_upper>")
