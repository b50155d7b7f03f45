# The export library's code over the static client and infrastructure archives, against zortestd;
# the build-tag tests run a small program over the shared library with a stand-in client
# library preloaded.
target_link_libraries(${name} PRIVATE rowdump_static zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
if(TARGET rowdump)
  add_executable(rowdump_driver ${CMAKE_CURRENT_LIST_DIR}/driver/rowdump_driver.cpp)
  target_link_libraries(rowdump_driver PRIVATE rowdump)
  add_dependencies(${name} rowdump_driver)
  target_compile_definitions(${name} PRIVATE ROWDUMP_DRIVER_PATH="$<TARGET_FILE:rowdump_driver>")
  include(${PROJECT_SOURCE_DIR}/tests/fakes/fake_cli_tag.cmake)
endif()
# The round trip loads the export's files back with the real loader.
if(TARGET zorldr)
  add_dependencies(${name} zorldr)
  target_compile_definitions(${name} PRIVATE ZORLDR_PATH="$<TARGET_FILE:zorldr>")
endif()
