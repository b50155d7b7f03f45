# The PL debugger client of the client library, with its internal functions.
target_link_libraries(${name} PRIVATE zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
