# The README's commands. The test runs scripts/run on this very build tree, so
# only where that tree is the one the scripts use, and alone: it configures
# the tree again.
if(CMAKE_BINARY_DIR STREQUAL "${PROJECT_SOURCE_DIR}/build" AND TARGET quillmarsh AND QM_BUILD_BENCH)
  add_test(NAME scripts_run_builds_the_launcher
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_builds_the_launcher.sh
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} "${CMAKE_BUILD_TYPE}" bench_sha1 $<TARGET_FILE:bench_sha1>)
  set_tests_properties(scripts_run_builds_the_launcher PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
endif()
