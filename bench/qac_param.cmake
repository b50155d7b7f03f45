# The parameter encoder's benchmark reaches the client library's internal functions.
target_link_libraries(bench_qac_param PRIVATE zorcli_static)
