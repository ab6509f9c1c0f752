# pelmiran_embed(<target> <symbol> <base-dir> <files...>)
# Compiles the given files into <target>; C++ reaches them through
#   std::span<const pelmiran::EmbeddedFile> pelmiran::embedded::<symbol>();
# with paths relative to <base-dir> ("/" separated).
function(pelmiran_embed target symbol base)
  pelmiran_embed_as(${target} ${symbol} ${symbol} ${base} ${ARGN})
endfunction()

# The same, written to embedded/<stem>.cpp: for one symbol that differs between executables.
function(pelmiran_embed_as target symbol stem base)
  set(out ${CMAKE_BINARY_DIR}/embedded/${stem}.cpp)
  set(list_file ${CMAKE_BINARY_DIR}/embedded/${stem}.files)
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
