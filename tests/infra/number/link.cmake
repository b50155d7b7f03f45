# The decimal differential test reads its expected results from the data folder beside it.
target_compile_definitions(${name} PRIVATE ZOR_NUMBER_OPS_FILE="${d}/data/number_ops.txt")
