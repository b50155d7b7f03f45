# The pump is a caller of the client library; its internal functions come from the static archive.
target_link_libraries(${name} PRIVATE zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
target_compile_definitions(${name} PRIVATE PUMP_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/cli/pump/golden")
