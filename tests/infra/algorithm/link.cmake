# The compression tests open the bit-shuffle stand-in from a test home.
include(${PROJECT_SOURCE_DIR}/tests/fakes/fakes.cmake)
