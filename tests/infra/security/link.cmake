include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
