include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
include(${PROJECT_SOURCE_DIR}/tests/fakes/qfs_s3.cmake)
