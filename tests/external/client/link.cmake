# The client's objects through its static archive, the host process's four functions from a
# stand-in library, and the stand-in module server program.
if(NOT TARGET zor_fake_qxt_host)
  add_library(zor_fake_qxt_host SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/fake_qxt_host.c)
  target_include_directories(zor_fake_qxt_host PRIVATE ${PROJECT_SOURCE_DIR}/infra)
  set_target_properties(zor_fake_qxt_host PROPERTIES OUTPUT_NAME fake_qxt_host)
endif()
# The link tests write the SQLite database the stand-in reads as the remote database.
target_link_libraries(${name} PRIVATE qxt_client_static zor_fake_qxt_host sqlite3)
target_compile_definitions(${name} PRIVATE QXT_SERVER_PROGRAM="$<TARGET_FILE:qxt_server>")
add_dependencies(${name} qxt_server)
# The typed-value host: a VariantEnv for the conversions of bind values.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/var_test_host.cpp)
