# The trust bundle: the public keys whose signatures this build accepts, compiled in from
# config/trust-bundle.json or from the file named by -DPELMIRAN_TRUST_BUNDLE=... (public keys
# only; no private key belongs in any bundle or binary).
#
# Debug builds of the test tree (as for the crash points) define PELMIRAN_TEST_HOOKS: they accept keys
# marked "developmentOnly" and pelmiran-invoke takes --trust-bundle FILE. Other builds never
# select such keys, and configuring one with a bundle that holds them warns.
#
# Where the verifier's bundle text comes from is decided per executable: the product links
# pelmiran_trust_product (the built-in text, nothing else); the test and benchmark programs
# link pelmiran_trust_for_tests, which adds set_trust_bundle_text_for_tests.

set(PELMIRAN_TRUST_BUNDLE ${CMAKE_SOURCE_DIR}/config/trust-bundle.json CACHE FILEPATH
    "Trust bundle (JSON) compiled into the application")
if(NOT EXISTS ${PELMIRAN_TRUST_BUNDLE})
  message(FATAL_ERROR "PELMIRAN_TRUST_BUNDLE: ${PELMIRAN_TRUST_BUNDLE} does not exist")
endif()
get_filename_component(pelmiran_trust_dir ${PELMIRAN_TRUST_BUNDLE} DIRECTORY)
pelmiran_embed(pelmiran_core trust_bundle ${pelmiran_trust_dir} ${PELMIRAN_TRUST_BUNDLE})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELMIRAN_TRUST_BUNDLE})

if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND PELMIRAN_TEST_TOOLING)
  set(PELMIRAN_TEST_HOOKS ON)
  target_compile_definitions(pelmiran_core PRIVATE PELMIRAN_TEST_HOOKS=1)
else()
  set(PELMIRAN_TEST_HOOKS OFF)
  file(READ ${PELMIRAN_TRUST_BUNDLE} pelmiran_trust_text)
  set(pelmiran_trust_dev OFF)
  string(JSON flag ERROR_VARIABLE no_flag GET "${pelmiran_trust_text}" developmentOnly)
  if(NOT no_flag AND flag STREQUAL "ON")
    set(pelmiran_trust_dev ON)
  endif()
  string(JSON n ERROR_VARIABLE no_keys LENGTH "${pelmiran_trust_text}" keys)
  if(NOT no_keys AND n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON flag ERROR_VARIABLE no_flag GET "${pelmiran_trust_text}" keys ${i} developmentOnly)
      if(NOT no_flag AND flag STREQUAL "ON")
        set(pelmiran_trust_dev ON)
      endif()
    endforeach()
  endif()
  if(pelmiran_trust_dev)
    message(WARNING "The trust bundle ${PELMIRAN_TRUST_BUNDLE} holds development-only keys, which "
                    "this ${CMAKE_BUILD_TYPE} build refuses: signatures made with them will not be "
                    "trusted. Give a deployment bundle with -DPELMIRAN_TRUST_BUNDLE=FILE.")
  endif()
endif()

set(pelmiran_trust_sources ${CMAKE_SOURCE_DIR}/native/src/repositories/controlled_drafting/bundle_source)
add_library(pelmiran_trust_product OBJECT ${pelmiran_trust_sources}/product.cpp)
add_library(pelmiran_trust_for_tests OBJECT ${pelmiran_trust_sources}/for_tests.cpp)
foreach(t pelmiran_trust_product pelmiran_trust_for_tests)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/native/src)
  target_compile_definitions(${t} PRIVATE SQLITE_HAS_CODEC)
  target_link_libraries(${t} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
endforeach()

if(TARGET pelmiran)
  target_link_libraries(pelmiran PRIVATE pelmiran_trust_product)
endif()
# pelmiran-e2e is a test program, never installed.
if(TARGET pelmiran-e2e)
  target_link_libraries(pelmiran-e2e PRIVATE pelmiran_trust_for_tests)
endif()
if(PELMIRAN_TEST_HOOKS)
  target_link_libraries(pelmiran-invoke PRIVATE pelmiran_trust_for_tests)
  target_compile_definitions(pelmiran-invoke PRIVATE PELMIRAN_TEST_HOOKS=1)
else()
  target_link_libraries(pelmiran-invoke PRIVATE pelmiran_trust_product)
endif()

# The test and benchmark programs are defined after this file: linked once the top-level list
# has been read. (The fuzz programs link a small core without the trust bundle.)
function(pelmiran_link_trust_variants)
  foreach(t pelmiran_tests pelmiran_bench)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE pelmiran_trust_for_tests)
      if(PELMIRAN_TEST_HOOKS)
        target_compile_definitions(${t} PRIVATE PELMIRAN_TEST_HOOKS=1)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pelmiran_link_trust_variants)
