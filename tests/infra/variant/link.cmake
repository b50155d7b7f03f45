# The typed-value tests run their conversions inside the test host.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/var_test_host.cpp)
