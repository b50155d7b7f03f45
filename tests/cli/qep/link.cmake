# The external-procedure buffers of the client library; no server.
target_link_libraries(${name} PRIVATE zorcli_static)
