# Fuzz targets: built with clang's libFuzzer when clang and its fuzzer
# runtime are installed (the rest of the project builds with g++), and run by
# ctest for a bounded time over their seed corpus.
find_program(QM_CLANGXX NAMES clang++ clang++-14)
if(QM_CLANGXX)
  set(QM_FUZZ_PROBE ${CMAKE_BINARY_DIR}/fuzz/probe.cpp)
  file(WRITE ${QM_FUZZ_PROBE}
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${QM_CLANGXX} -fsanitize=fuzzer ${QM_FUZZ_PROBE} -o ${CMAKE_BINARY_DIR}/fuzz/probe
    RESULT_VARIABLE QM_FUZZ_PROBE_RESULT OUTPUT_QUIET ERROR_QUIET)
  if(QM_FUZZ_PROBE_RESULT EQUAL 0)
    set(QM_NBT_FUZZ ${CMAKE_BINARY_DIR}/fuzz/nbt_fuzz)
    set(QM_NBT_FUZZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/nbt_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/session/nbt.cpp)
    add_custom_command(OUTPUT ${QM_NBT_FUZZ}
      COMMAND ${QM_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
              -I${PROJECT_SOURCE_DIR} ${QM_NBT_FUZZ_SOURCES} -o ${QM_NBT_FUZZ}
      DEPENDS ${QM_NBT_FUZZ_SOURCES} ${PROJECT_SOURCE_DIR}/core/session/nbt.hpp
      COMMENT "Building the fuzz target nbt_fuzz with clang")
    add_custom_target(nbt_fuzz ALL DEPENDS ${QM_NBT_FUZZ})
    add_test(NAME fuzz_nbt
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.sh ${QM_NBT_FUZZ} ${CMAKE_CURRENT_LIST_DIR}/nbt_seeds
              ${CMAKE_BINARY_DIR}/fuzz/nbt_corpus 20)
    set_tests_properties(fuzz_nbt PROPERTIES TIMEOUT 120)
  endif()
endif()
