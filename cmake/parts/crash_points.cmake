# Debug builds of the test tree (the ones the test script makes) honour PELMIRAN_CRASH_AT so
# crash-recovery tests can kill a child process at a named step; other builds carry no such
# points.
if(PELMIRAN_TEST_TOOLING AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_definitions(pelmiran_core PRIVATE PELMIRAN_CRASH_POINTS=1)
endif()
