# The hard-case generator is shared with the unit test; fast_float (Debian libfast-float-dev,
# installed by scripts/bench.sh) is the comparison when present.
target_include_directories(bench_strtod PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_path(ZOR_FAST_FLOAT_INCLUDE fast_float/fast_float.h)
if(ZOR_FAST_FLOAT_INCLUDE)
  target_include_directories(bench_strtod PRIVATE ${ZOR_FAST_FLOAT_INCLUDE})
  target_compile_definitions(bench_strtod PRIVATE ZOR_HAVE_FAST_FLOAT)
else()
  message(STATUS "fast_float not found: bench_strtod compares with strtod only")
endif()
