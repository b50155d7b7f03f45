# The stand-in libraries of the tests, built from one source in variants. Included by the
# link.cmake of every test folder that uses them; never linked into a deliverable.
if(NOT TARGET zor_fake_libs)
  set(ZOR_FAKE_LIB_DIR ${CMAKE_BINARY_DIR}/fakes CACHE INTERNAL "")
  add_custom_target(zor_fake_libs)
  function(zor_fake variant)
    set(target zor_fake_${variant})
    add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/fake_runtime_lib.c)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/infra)
    target_compile_definitions(${target} PRIVATE FAKE_NAME="${variant}" ${ARGN})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME fake_${variant} NO_SONAME ON
                          LIBRARY_OUTPUT_DIRECTORY ${ZOR_FAKE_LIB_DIR})
    add_dependencies(zor_fake_libs ${target})
  endfunction()

  zor_fake(empty)
  zor_fake(crypto_old FAKE_CRYPTO_VERSION=0x0090819fUL)
  zor_fake(crypto_marker FAKE_CRYPTO_VERSION=0x30000000UL)
  zor_fake(ukey FAKE_UKEY)
  zor_fake(ukey_missing FAKE_UKEY SKF_DevAuth=zor_fake_absent)
  zor_fake(pcie FAKE_PCIE)
  zor_fake(pcie_missing FAKE_PCIE SDF_ExternalDecrypt_ECC=zor_fake_absent)
  zor_fake(gmssl FAKE_GMSSL)
  zor_fake(gmssl_missing FAKE_GMSSL gmssl_memxor=zor_fake_absent)
  zor_fake(ssl_1_0 FAKE_SSL_1_0)
  zor_fake(jni FAKE_JNI)
  zor_fake(jni_missing FAKE_JNI exjGetEnv=zor_fake_absent)
  zor_fake(zstd FAKE_ZSTD)
  zor_fake(lz4 FAKE_LZ4)

  # Working stand-ins of the USB-key library and of GmSSL (its TLCP calls, digests, ciphers, SM2),
  # over OpenSSL 3.
  find_package(OpenSSL 3 REQUIRED)
  function(zor_fake_source variant source)
    set(target zor_fake_${variant})
    add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/fakes/${source})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/infra)
    target_compile_definitions(${target} PRIVATE ${ARGN})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME fake_${variant} NO_SONAME ON
                          LIBRARY_OUTPUT_DIRECTORY ${ZOR_FAKE_LIB_DIR})
    add_dependencies(zor_fake_libs ${target})
  endfunction()
  zor_fake_source(skf fake_skf.c)
  target_link_libraries(zor_fake_skf PRIVATE OpenSSL::Crypto)
  zor_fake_source(gmssl_tlcp fake_gmssl_tlcp.c)
  zor_fake_source(gmssl_tlcp_3_0 fake_gmssl_tlcp.c FAKE_GMSSL_VERSION=30001)
  foreach(variant gmssl_tlcp gmssl_tlcp_3_0)
    target_sources(zor_fake_${variant} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes/fake_gmssl_crypto.c)
    target_link_libraries(zor_fake_${variant} PRIVATE OpenSSL::Crypto)
  endforeach()

  # The PCIe card library, on the GmSSL stand-in's SM2 helpers.
  zor_fake_source(sdf fake_sdf.c)
  target_sources(zor_fake_sdf PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes/fake_gmssl_crypto.c)
  target_link_libraries(zor_fake_sdf PRIVATE OpenSSL::Crypto)

  include(${PROJECT_SOURCE_DIR}/tests/fakes/bitshuffle.cmake)
  zor_bitshuffle_standin(zor_fake_bitshuffle ${ZOR_FAKE_LIB_DIR} fake_bitshuffle)
  add_dependencies(zor_fake_libs zor_fake_bitshuffle)
endif()

add_dependencies(${name} zor_fake_libs)
target_compile_definitions(${name} PRIVATE ZOR_FAKE_LIB_DIR="${ZOR_FAKE_LIB_DIR}")
