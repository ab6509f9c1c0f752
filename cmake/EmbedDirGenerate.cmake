# Embeds every file under BASE (found at build time, since the front-end build names its files
# by content hash) by writing the list and running EmbedGenerate.cmake on it.
file(GLOB_RECURSE found LIST_DIRECTORIES false "${BASE}/*")
list(SORT found)
string(REPLACE ";" "\n" joined "${found}")
set(LIST ${OUT}.files)
file(WRITE ${LIST} "${joined}\n")
include(${CMAKE_CURRENT_LIST_DIR}/EmbedGenerate.cmake)
