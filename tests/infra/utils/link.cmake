# The JSON LOB move runs inside the typed-value test host.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/var_test_host.cpp)
