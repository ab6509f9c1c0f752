# The application configuration (core), the headless command runner, and the GTK/WebKit
# application with the embedded front end: build/bin/pelmiran, and build/bin/pelmiran-e2e, the
# same objects with the end-to-end settings and a page built with them (never installed).

set(pelmiran_production_config)
set(pelmiran_e2e_config)
foreach(f ${PELMIRAN_CONFIG_FILES})
  list(APPEND pelmiran_production_config ${PELMIRAN_CONFIG_PRODUCTION_DIR}/${f})
  list(APPEND pelmiran_e2e_config ${PELMIRAN_CONFIG_E2E_DIR}/${f})
endforeach()
pelmiran_embed(pelmiran_core app_config ${PELMIRAN_CONFIG_PRODUCTION_DIR} ${pelmiran_production_config})

add_executable(pelmiran-invoke ${CMAKE_SOURCE_DIR}/native/tools/pelmiran_invoke.cpp)
target_link_libraries(pelmiran-invoke PRIVATE pelmiran_core)
# Every program that runs extraction jobs finds the helper beside itself.
add_dependencies(pelmiran-invoke pelmiran-extract)

if(PELMIRAN_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
  pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
  find_program(NPM_PROGRAM npm REQUIRED)

  # The front end is built by Vite (into web/dist, and with the end-to-end settings into
  # web/dist-e2e) and every file of it is compiled in.
  file(GLOB_RECURSE PELMIRAN_WEB_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/*.ts ${CMAKE_SOURCE_DIR}/web/src/*.tsx
    ${CMAKE_SOURCE_DIR}/web/src/*.css ${CMAKE_SOURCE_DIR}/web/src/*.json
    ${CMAKE_SOURCE_DIR}/web/scripts/*.mjs ${CMAKE_SOURCE_DIR}/web/public/*)
  list(FILTER PELMIRAN_WEB_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
  # Written by the build itself (the runtime protocol validators).
  list(FILTER PELMIRAN_WEB_INPUTS EXCLUDE REGEX "/generated/")
  set(pelmiran_web_depends ${PELMIRAN_WEB_INPUTS} ${CMAKE_SOURCE_DIR}/web/index.html
    ${CMAKE_SOURCE_DIR}/web/vite.config.ts ${CMAKE_SOURCE_DIR}/web/package-lock.json
    ${CMAKE_SOURCE_DIR}/web/tsconfig.json ${CMAKE_SOURCE_DIR}/config/app.json
    ${CMAKE_SOURCE_DIR}/cmake/EmbedDirGenerate.cmake ${CMAKE_SOURCE_DIR}/cmake/EmbedGenerate.cmake)
  set(web_out ${CMAKE_BINARY_DIR}/embedded/web_assets.cpp)
  add_custom_command(
    OUTPUT ${web_out}
    COMMAND ${CMAKE_COMMAND} -E env PELMIRAN_BUILD_SETTINGS=${PELMIRAN_SETTINGS_PRODUCTION}
            PELMIRAN_SYSTEM_PACKAGE=$<BOOL:${PELMIRAN_SYSTEM_PACKAGE}> ${NPM_PROGRAM} run --silent build
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=web_assets -DBASE=${CMAKE_SOURCE_DIR}/web/dist
            -DOUT=${web_out} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedDirGenerate.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${pelmiran_web_depends} ${PELMIRAN_SETTINGS_PRODUCTION}
    COMMENT "Building and embedding the front end"
    VERBATIM)
  # The test page: built with the stand-in's origins and the test door. The production build
  # above already type-checks the same sources, so this one only bundles.
  set(web_e2e_out ${CMAKE_BINARY_DIR}/embedded/web_assets_e2e.cpp)
  add_custom_command(
    OUTPUT ${web_e2e_out}
    COMMAND ${CMAKE_COMMAND} -E env PELMIRAN_BUILD_SETTINGS=${PELMIRAN_SETTINGS_E2E}
            PELMIRAN_E2E_BUILD=1 ${NPM_PROGRAM} exec --no -- vite build --logLevel warn
            --outDir dist-e2e
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=web_assets -DBASE=${CMAKE_SOURCE_DIR}/web/dist-e2e
            -DOUT=${web_e2e_out} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedDirGenerate.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${pelmiran_web_depends} ${PELMIRAN_SETTINGS_E2E} ${web_out}
    COMMENT "Building and embedding the end-to-end front end"
    VERBATIM)

  file(GLOB PELMIRAN_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/native/src/host/*.cpp)
  add_library(pelmiran_host OBJECT ${CMAKE_SOURCE_DIR}/native/src/main.cpp ${PELMIRAN_HOST_SOURCES})
  pelmiran_embed(pelmiran_host host_scripts ${CMAKE_SOURCE_DIR}/native/src/host
    ${CMAKE_SOURCE_DIR}/native/src/host/page_bridge.js)
  # pelmiran_core (with SQLCipher) comes before WebKit, so SQLCipher is the SQLite the process
  # binds to.
  target_link_libraries(pelmiran_host PUBLIC pelmiran_core PkgConfig::GTK3 PkgConfig::WEBKIT
    PkgConfig::APPINDICATOR PkgConfig::LIBNOTIFY PkgConfig::LIBCURL)
  if(PELMIRAN_SYSTEM_PACKAGE)
    target_compile_definitions(pelmiran_host PRIVATE PELMIRAN_SYSTEM_PACKAGE=1)
  endif()
  if(PELMIRAN_TEST_TOOLING)
    target_compile_definitions(pelmiran_host PRIVATE PELMIRAN_TEST_TOOLING=1)
  endif()

  # Each executable answers test_hook_build() itself: only pelmiran-e2e takes test options.
  set(pelmiran_flavour_source ${CMAKE_SOURCE_DIR}/native/src/host/flavour/test_hooks.cpp)
  if(PELMIRAN_TEST_TOOLING)
    set_property(SOURCE ${pelmiran_flavour_source} APPEND PROPERTY
                 COMPILE_DEFINITIONS PELMIRAN_TEST_TOOLING=1)
  endif()
  add_executable(pelmiran ${web_out} ${pelmiran_flavour_source})
  target_compile_definitions(pelmiran PRIVATE PELMIRAN_TEST_HOOK_BUILD=0)
  pelmiran_embed_as(pelmiran host_config host_config ${PELMIRAN_CONFIG_PRODUCTION_DIR}
    ${pelmiran_production_config})
  target_link_libraries(pelmiran PRIVATE pelmiran_host)

  if(PELMIRAN_TEST_TOOLING)
    add_executable(pelmiran-e2e ${web_e2e_out} ${pelmiran_flavour_source})
    target_compile_definitions(pelmiran-e2e PRIVATE PELMIRAN_TEST_HOOK_BUILD=1)
    pelmiran_embed_as(pelmiran-e2e host_config host_config_e2e ${PELMIRAN_CONFIG_E2E_DIR}
      ${pelmiran_e2e_config})
    target_link_libraries(pelmiran-e2e PRIVATE pelmiran_host)
    add_dependencies(pelmiran-e2e pelmiran-extract)
  endif()
  add_dependencies(pelmiran pelmiran-extract)
endif()
