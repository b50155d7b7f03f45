# The client library's objects with their internal functions, over the infrastructure archive.
target_link_libraries(${name} PRIVATE zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
