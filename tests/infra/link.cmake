include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
# The initialisation test loads the code pages generated at build time.
add_dependencies(${name} zor_codepages)
target_compile_definitions(${name} PRIVATE ZOR_CODEPAGE_HOME="${ZOR_CODEPAGE_HOME}")
