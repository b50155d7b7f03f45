include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
# The initialisation test loads the code pages generated at build time.
zor_use_codepages(${name})
