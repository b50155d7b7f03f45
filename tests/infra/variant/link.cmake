# The typed-value tests run their conversions inside the test host.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/var_test_host.cpp)
# Expected decimal results of the operator tests (gen_oper_div.py): data/oper_<op>.txt.
target_compile_definitions(${name} PRIVATE ZOR_OPER_DATA_DIR="${d}/data")
