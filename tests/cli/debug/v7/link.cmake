# The same tests as the folder above, against a server of the older protocol.
include(${CMAKE_CURRENT_LIST_DIR}/../link.cmake)
