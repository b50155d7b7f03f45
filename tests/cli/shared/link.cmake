# These tests reach the client library as a program does: through libzorcli.so and
# libzor_infra.so, from code compiled as C against the public header.
set_property(TARGET ${name} PROPERTY LINK_LIBRARIES zorcli zor_test_support zor_test_main GTest::gtest)
target_sources(${name} PRIVATE ${d}/c_caller.c)
