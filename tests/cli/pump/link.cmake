# The pump is a caller of the client library; its internal functions come from the static archive.
target_link_libraries(${name} PRIVATE zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
