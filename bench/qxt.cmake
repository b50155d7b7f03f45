# The external module client's heartbeat, link execution and fetch, against the stand-in module server.
target_link_libraries(bench_qxt PRIVATE qxt_client_static)
target_compile_definitions(bench_qxt PRIVATE QXT_SERVER_PROGRAM="$<TARGET_FILE:qxt_server>")
add_dependencies(bench_qxt qxt_server)
