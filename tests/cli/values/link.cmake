# The value helpers of the client library, with the library's internal functions.
target_link_libraries(${name} PRIVATE zorcli_static)
