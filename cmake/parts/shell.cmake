# The application configuration (core), the headless command runner, and the GTK/WebKit
# application with the embedded front end.

pelmiran_embed(pelmiran_core app_config ${CMAKE_SOURCE_DIR}/config
  ${CMAKE_SOURCE_DIR}/config/app.json ${CMAKE_SOURCE_DIR}/config/permissions.json)

add_executable(pelmiran-invoke ${CMAKE_SOURCE_DIR}/native/tools/pelmiran_invoke.cpp)
target_link_libraries(pelmiran-invoke PRIVATE pelmiran_core)

if(PELMIRAN_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
  find_program(NPM_PROGRAM npm REQUIRED)

  # The front end is built by Vite into web/dist and every file of it is compiled in.
  file(GLOB_RECURSE PELMIRAN_WEB_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/*.ts ${CMAKE_SOURCE_DIR}/web/src/*.tsx
    ${CMAKE_SOURCE_DIR}/web/src/*.css ${CMAKE_SOURCE_DIR}/web/public/*)
  list(FILTER PELMIRAN_WEB_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
  set(web_out ${CMAKE_BINARY_DIR}/embedded/web_assets.cpp)
  add_custom_command(
    OUTPUT ${web_out}
    COMMAND ${NPM_PROGRAM} run --silent build
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=web_assets -DBASE=${CMAKE_SOURCE_DIR}/web/dist
            -DOUT=${web_out} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedDirGenerate.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${PELMIRAN_WEB_INPUTS} ${CMAKE_SOURCE_DIR}/web/index.html
            ${CMAKE_SOURCE_DIR}/web/vite.config.ts ${CMAKE_SOURCE_DIR}/web/package-lock.json
            ${CMAKE_SOURCE_DIR}/web/tsconfig.json
            ${CMAKE_SOURCE_DIR}/cmake/EmbedDirGenerate.cmake ${CMAKE_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    COMMENT "Building and embedding the front end"
    VERBATIM)

  file(GLOB PELMIRAN_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/native/src/host/*.cpp)
  add_executable(pelmiran ${CMAKE_SOURCE_DIR}/native/src/main.cpp ${PELMIRAN_HOST_SOURCES} ${web_out})
  pelmiran_embed(pelmiran host_scripts ${CMAKE_SOURCE_DIR}/native/src/host
    ${CMAKE_SOURCE_DIR}/native/src/host/page_bridge.js)
  # pelmiran_core (with SQLCipher) comes before WebKit, so SQLCipher is the SQLite the process
  # binds to.
  target_link_libraries(pelmiran PRIVATE pelmiran_core PkgConfig::GTK3 PkgConfig::WEBKIT
    PkgConfig::APPINDICATOR PkgConfig::LIBNOTIFY)
endif()
