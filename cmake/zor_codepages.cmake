# zor_use_codepages(target): the target reads the code pages generated at build time, from the
# home named by ZOR_CODEPAGE_HOME (set by tools/codepage_gen).
function(zor_use_codepages target)
  add_dependencies(${target} zor_codepages)
  target_compile_definitions(${target} PRIVATE ZOR_CODEPAGE_HOME="${ZOR_CODEPAGE_HOME}")
endfunction()
