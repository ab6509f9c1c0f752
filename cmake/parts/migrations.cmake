# The schema's SQL files, compiled into the core library. Sorted, so that the numbered file
# names of a version give its statement order.
file(GLOB_RECURSE PELMIRAN_MIGRATION_SQL CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/native/src/db/migrations/sql/*.sql)
list(SORT PELMIRAN_MIGRATION_SQL)
pelmiran_embed(pelmiran_core migration_sql ${CMAKE_SOURCE_DIR}/native/src/db/migrations/sql
  ${PELMIRAN_MIGRATION_SQL})
