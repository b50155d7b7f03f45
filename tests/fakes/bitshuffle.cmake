# The bit-shuffle stand-in (a real bit transpose followed by LZ4): zor_bitshuffle_standin(target
# dir name) builds it as dir/lib<name>.so. Tests and fuzz targets only; never installed.
function(zor_bitshuffle_standin target dir name)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/fake_bitshuffle.c)
  target_link_libraries(${target} PRIVATE lz4)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()
