# Build settings in one place. config/build-settings.json names every setting; each becomes a
# CMake cache variable (its "value" the default). Two resolved files come out of this step:
#   build/settings/production/build_settings.json   for pelmiran (and the unit tests)
#   build/settings/e2e/build_settings.json          for pelmiran-e2e, every origin the cloud stand-in
# Each holds {"settings": {NAME: value}, "page": [names the page build receives],
# "csp": {directive: [sources]}}. The page build reads it through vite.config.ts, the host's
# configuration through build_generated_context, so the page, the policy and the native side
# never disagree. build/e2e.json tells the end-to-end tooling where the stand-in listens.

set(PELMIRAN_E2E_STANDIN_PORT 47800 CACHE STRING
    "Port of the end-to-end cloud stand-in on 127.0.0.1 (compiled into pelmiran-e2e)")
set(PELMIRAN_E2E_STANDIN_ORIGIN "http://127.0.0.1:${PELMIRAN_E2E_STANDIN_PORT}")

set(PELMIRAN_SETTINGS_SOURCE ${CMAKE_SOURCE_DIR}/config/build-settings.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELMIRAN_SETTINGS_SOURCE})
file(READ ${PELMIRAN_SETTINGS_SOURCE} pelmiran_settings_text)

# The updater's test key pair: made here by minisign, never committed, never installed. Only its
# public half is compiled into pelmiran-e2e; the tests sign their archives with the secret half.
set(PELMIRAN_E2E_KEYS ${CMAKE_BINARY_DIR}/e2e-keys)
find_program(MINISIGN_PROGRAM minisign)
set(pelmiran_e2e_pubkey "")
if(MINISIGN_PROGRAM)
  if(NOT EXISTS ${PELMIRAN_E2E_KEYS}/minisign.pub)
    file(MAKE_DIRECTORY ${PELMIRAN_E2E_KEYS})
    execute_process(
      COMMAND ${MINISIGN_PROGRAM} -G -W -p ${PELMIRAN_E2E_KEYS}/minisign.pub
              -s ${PELMIRAN_E2E_KEYS}/minisign.key
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the end-to-end key pair in ${PELMIRAN_E2E_KEYS}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 ${PELMIRAN_E2E_KEYS}/minisign.pub
                  OUTPUT_VARIABLE pelmiran_e2e_pubkey RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${PELMIRAN_E2E_KEYS}/minisign.pub")
  endif()
else()
  message(WARNING "minisign not found: pelmiran-e2e verifies no update (run scripts/install)")
endif()

# Rewrites a generated file only when its content changes, so an unchanged setting rebuilds nothing.
function(pelmiran_write_if_changed path content)
  file(WRITE ${path}.tmp "${content}")
  file(COPY_FILE ${path}.tmp ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.tmp)
endfunction()

# The origin part (scheme://host[:port]) of a setting's value, which is what a policy lists.
function(pelmiran_setting_origin value out)
  if(value MATCHES "^([A-Za-z][A-Za-z0-9+.-]*://[^/?#]+)")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(pelmiran_write_settings flavour out_file)
  set(settings "{}")
  set(page "[]")
  set(csp "{}")
  string(JSON count LENGTH "${pelmiran_settings_text}" settings)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON entry GET "${pelmiran_settings_text}" settings ${i})
    string(JSON name GET "${entry}" name)
    if(flavour STREQUAL "e2e")
      string(JSON value GET "${entry}" e2e)
      string(REPLACE "@STANDIN@" "${PELMIRAN_E2E_STANDIN_ORIGIN}" value "${value}")
      string(REPLACE "@E2E_UPDATER_PUBKEY@" "${pelmiran_e2e_pubkey}" value "${value}")
    else()
      set(value "${${name}}")
    endif()
    # Values go in through string(JSON SET) as JSON strings, so quotes or backslashes in a value
    # cannot break the file.
    string(REPLACE "\\" "\\\\" escaped "${value}")
    string(REPLACE "\"" "\\\"" escaped "${escaped}")
    string(JSON settings SET "${settings}" ${name} "\"${escaped}\"")
    string(JSON is_page ERROR_VARIABLE no_page GET "${entry}" page)
    if(NOT no_page AND is_page STREQUAL "ON")
      string(JSON n LENGTH "${page}")
      string(JSON page SET "${page}" ${n} "\"${name}\"")
    endif()
    string(JSON directives ERROR_VARIABLE no_csp GET "${entry}" csp)
    # An optional service left empty is one this build does not have: it joins no directive.
    string(JSON is_optional ERROR_VARIABLE not_optional GET "${entry}" optional)
    if(NOT no_csp AND value STREQUAL "" AND NOT not_optional AND is_optional STREQUAL "ON")
      set(no_csp ON)
    endif()
    if(NOT no_csp)
      pelmiran_setting_origin("${value}" origin)
      if(origin STREQUAL "")
        message(FATAL_ERROR "${name}: '${value}' has no origin for the content security policy")
      endif()
      set(sources "\"${origin}\"")
      string(JSON ws ERROR_VARIABLE no_ws GET "${entry}" websocket)
      string(JSON dcount LENGTH "${directives}")
      math(EXPR dlast "${dcount} - 1")
      foreach(d RANGE ${dlast})
        string(JSON directive GET "${directives}" ${d})
        string(JSON list ERROR_VARIABLE none GET "${csp}" ${directive})
        if(none)
          set(list "[]")
        endif()
        set(add "${origin}")
        if(NOT no_ws AND ws STREQUAL "ON" AND directive STREQUAL "connect-src")
          string(REGEX REPLACE "^http" "ws" ws_origin "${origin}")
          list(APPEND add "${ws_origin}")
        endif()
        foreach(source ${add})
          string(JSON n LENGTH "${list}")
          string(JSON list SET "${list}" ${n} "\"${source}\"")
        endforeach()
        string(JSON csp SET "${csp}" ${directive} "${list}")
      endforeach()
    endif()
  endforeach()
  set(doc "{}")
  string(JSON doc SET "${doc}" settings "${settings}")
  string(JSON doc SET "${doc}" page "${page}")
  string(JSON doc SET "${doc}" csp "${csp}")
  pelmiran_write_if_changed(${out_file} "${doc}\n")
endfunction()

# One cache variable per setting, defaulting to its committed value.
string(JSON pelmiran_settings_count LENGTH "${pelmiran_settings_text}" settings)
math(EXPR pelmiran_settings_last "${pelmiran_settings_count} - 1")
foreach(i RANGE ${pelmiran_settings_last})
  string(JSON name GET "${pelmiran_settings_text}" settings ${i} name)
  string(JSON default GET "${pelmiran_settings_text}" settings ${i} value)
  string(JSON doc GET "${pelmiran_settings_text}" settings ${i} doc)
  set(${name} "${default}" CACHE STRING "${doc}")
endforeach()

# The policy pattern must cover the sign-in project the page talks to.
pelmiran_setting_origin("${PELMIRAN_AUTH_URL}" pelmiran_auth_origin)
string(REGEX REPLACE "^[a-z]+://" "" pelmiran_auth_host "${pelmiran_auth_origin}")
string(REGEX REPLACE "^[a-z]+://" "" pelmiran_auth_pattern "${PELMIRAN_AUTH_CSP_SOURCE}")
if(pelmiran_auth_pattern MATCHES "^\\*\\.(.*)$")
  set(pelmiran_auth_suffix ".${CMAKE_MATCH_1}")
  string(LENGTH "${pelmiran_auth_suffix}" suffix_len)
  string(LENGTH "${pelmiran_auth_host}" host_len)
  set(covered OFF)
  if(host_len GREATER suffix_len)
    math(EXPR at "${host_len} - ${suffix_len}")
    string(SUBSTRING "${pelmiran_auth_host}" ${at} -1 tail)
    if(tail STREQUAL pelmiran_auth_suffix)
      set(covered ON)
    endif()
  endif()
elseif(pelmiran_auth_pattern STREQUAL pelmiran_auth_host)
  set(covered ON)
else()
  set(covered OFF)
endif()
if(NOT covered)
  message(FATAL_ERROR "PELMIRAN_AUTH_CSP_SOURCE (${PELMIRAN_AUTH_CSP_SOURCE}) does not cover "
                      "PELMIRAN_AUTH_URL (${PELMIRAN_AUTH_URL})")
endif()

set(PELMIRAN_SETTINGS_PRODUCTION ${CMAKE_BINARY_DIR}/settings/production/build_settings.json)
set(PELMIRAN_SETTINGS_E2E ${CMAKE_BINARY_DIR}/settings/e2e/build_settings.json)
pelmiran_write_settings(production ${PELMIRAN_SETTINGS_PRODUCTION})
pelmiran_write_settings(e2e ${PELMIRAN_SETTINGS_E2E})

pelmiran_write_if_changed(${CMAKE_BINARY_DIR}/e2e.json "{
  \"standinPort\": ${PELMIRAN_E2E_STANDIN_PORT},
  \"standinOrigin\": \"${PELMIRAN_E2E_STANDIN_ORIGIN}\",
  \"binary\": \"${CMAKE_BINARY_DIR}/bin/pelmiran-e2e\",
  \"productionBinary\": \"${CMAKE_BINARY_DIR}/bin/pelmiran\",
  \"keys\": \"${PELMIRAN_E2E_KEYS}\"
}
")

# Each flavour's configuration folder holds the committed files beside its resolved settings, so
# one embedding carries all three (configure_file re-runs this step when they change).
foreach(flavour production e2e)
  foreach(f app.json permissions.json)
    configure_file(${CMAKE_SOURCE_DIR}/config/${f} ${CMAKE_BINARY_DIR}/settings/${flavour}/${f} COPYONLY)
  endforeach()
endforeach()
set(PELMIRAN_CONFIG_PRODUCTION_DIR ${CMAKE_BINARY_DIR}/settings/production)
set(PELMIRAN_CONFIG_E2E_DIR ${CMAKE_BINARY_DIR}/settings/e2e)
set(PELMIRAN_CONFIG_FILES app.json permissions.json build_settings.json)
