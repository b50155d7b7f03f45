# The external-procedure buffers live in the client library.
target_link_libraries(bench_qep PRIVATE zorcli_static)
