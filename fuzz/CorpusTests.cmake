# SPDX-License-Identifier: MIT
# Every fuzz target's entry point linked with fuzz/corpus_driver.cpp, built
# with the program's own compiler and flags (and so with the sanitizers in
# the ASan build), and run on its committed corpus as a test.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# The targets read their input through LLVM's header-only
# FuzzedDataProvider, which comes with clang (tools/install-deps installs
# it); no part of the fuzzer's runtime is linked.
file(GLOB QM_CLANG_INCLUDE_DIRS LIST_DIRECTORIES true /usr/lib/llvm-*/lib/clang/*/include)
find_path(QM_FUZZED_DATA_PROVIDER_DIR fuzzer/FuzzedDataProvider.h PATHS ${QM_CLANG_INCLUDE_DIRS}
          NO_DEFAULT_PATH REQUIRED)

foreach(target ${QM_FUZZ_TARGETS})
  add_executable(corpus_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/corpus_driver.cpp)
  target_link_libraries(corpus_${target} PRIVATE quillmark_core)
  # Only the one header from there, never clang's own copies of the
  # standard headers.
  target_include_directories(corpus_${target} SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fuzz-include)
  set_target_properties(corpus_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME corpus_${target}
           COMMAND corpus_${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  qm_test_timeout(30 corpus_${target})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fuzz-include/fuzzer)
configure_file(${QM_FUZZED_DATA_PROVIDER_DIR}/fuzzer/FuzzedDataProvider.h
               ${CMAKE_CURRENT_BINARY_DIR}/fuzz-include/fuzzer/FuzzedDataProvider.h COPYONLY)
