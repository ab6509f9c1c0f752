# pelmiran_embed(<target> <symbol> <base-dir> <files...>)
# Compiles the given files into <target>; C++ reaches them through
#   std::span<const pelmiran::EmbeddedFile> pelmiran::embedded::<symbol>();
# with paths relative to <base-dir> ("/" separated).
function(pelmiran_embed target symbol base)
  set(out ${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp)
  set(list_file ${CMAKE_BINARY_DIR}/embedded/${symbol}.files)
  string(REPLACE ";" "\n" joined "${ARGN}")
  file(GENERATE OUTPUT ${list_file} CONTENT "${joined}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DBASE=${base} -DLIST=${list_file} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    DEPENDS ${ARGN} ${list_file} ${CMAKE_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
