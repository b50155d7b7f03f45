# The code-page path reads the code pages generated at build time.
add_dependencies(bench_charset zor_codepages)
target_compile_definitions(bench_charset PRIVATE ZOR_CODEPAGE_HOME="${ZOR_CODEPAGE_HOME}")
