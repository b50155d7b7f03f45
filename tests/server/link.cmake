include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
# The framing, SQL and crypto tests call the server's own objects.
target_link_libraries(${name} PRIVATE zortestd_obj)
