# The pump's stream and object manager are internal to the client library.
target_link_libraries(bench_pump PRIVATE zorcli_static)
