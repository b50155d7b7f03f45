# The shell's output path comes from its own library, over the static client archive.
target_link_libraries(bench_zsql_print PRIVATE zsql_static zorcli_static)
