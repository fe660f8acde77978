# The fuzz harness replays its seed corpus (tests/fuzz/corpus) in every
# configuration, so that every input once found stays fixed. With clang the
# harness is a libFuzzer target, which runs each file it is given once; with
# another compiler a replay main() of its own drives it. tests/fuzz/build.sh
# makes the instrumented clang build for fuzzing proper.
set(QUOLT_FUZZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_decode.cpp
                       ${PROJECT_SOURCE_DIR}/tools/container.cpp)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_decode ${QUOLT_FUZZ_SOURCES})
  target_compile_options(fuzz_decode PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(fuzz_decode PRIVATE -fsanitize=fuzzer)
else()
  add_executable(fuzz_decode ${QUOLT_FUZZ_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay.cpp)
endif()
target_compile_options(fuzz_decode PRIVATE ${QUOLT_CXX_FLAGS})
target_include_directories(fuzz_decode PRIVATE ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(fuzz_decode PRIVATE quolt_static)
file(GLOB QUOLT_FUZZ_CORPUS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/*)
list(SORT QUOLT_FUZZ_CORPUS)
add_test(NAME fuzz_replay COMMAND fuzz_decode ${QUOLT_FUZZ_CORPUS})
set_tests_properties(fuzz_replay PROPERTIES LABELS fuzz TIMEOUT 300)
