# The typed-value tests run their conversions inside the test host.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/var_test_host.cpp)
# Expected quotients of the operator tests (gen_oper_div.py).
target_compile_definitions(${name} PRIVATE ZOR_OPER_DIV_FILE="${d}/data/oper_div.txt")
