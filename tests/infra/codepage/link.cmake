# The tests load the code pages generated at build time.
add_dependencies(${name} zor_codepages)
target_compile_definitions(${name} PRIVATE ZOR_CODEPAGE_HOME="${ZOR_CODEPAGE_HOME}")
