# The stand-ins of the distributed file system's interface library and of the S3 client library,
# each built under its real file name (and so its real soname) in a folder of its own per variant.
# Tests load one by its full path first; the client's own load by file name then finds it.
# Never installed or linked into a deliverable.
if(NOT TARGET zor_fake_qfs_s3)
  add_custom_target(zor_fake_qfs_s3)
  function(zor_fake_named target source output dir)
    add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/${source})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/infra)
    target_compile_definitions(${target} PRIVATE ${ARGN})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} C_STANDARD 11 C_EXTENSIONS ON
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakes/${dir})
    add_dependencies(zor_fake_qfs_s3 ${target})
  endfunction()

  zor_fake_named(zor_fake_qfsi fake_qfsi.c qfsi qfsi)
  # Both are missing; the first one resolved is the one named.
  zor_fake_named(zor_fake_qfsi_missing fake_qfsi.c qfsi qfsi_missing qfsiReadSysFile=zor_fake_absent_1
                 qfsiFetchSysDiskInfo=zor_fake_absent_2)
  zor_fake_named(zor_fake_aws_s3 fake_aws_s3.c aws-s3-c aws_s3)
  zor_fake_named(zor_fake_aws_s3_missing fake_aws_s3.c aws-s3-c aws_s3_missing aswS3ReleaseEnv=zor_fake_absent)
endif()

add_dependencies(${name} zor_fake_qfs_s3)
target_compile_definitions(${name} PRIVATE ZOR_FAKE_QFS_S3_DIR="${CMAKE_BINARY_DIR}/fakes")
