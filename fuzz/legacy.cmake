# libFuzzer targets of the legacy methods and the bzip2 stream (included by fuzz/CMakeLists.txt
# under the fuzz preset): fuzz_legacy compares TAbUnzipHelper with the plain model on every
# input; fuzz_bzip2 drives TBZDecompressionStream (libbz2 is loaded at run time, as always).
# Seeds: fuzz/legacy_seeds.py writes the fixtures' legacy and bzip2 items in the targets' format.
set(legacy_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_compile_options(zip_legacy PRIVATE -fsanitize=fuzzer-no-link)

add_executable(fuzz_legacy ${CMAKE_CURRENT_LIST_DIR}/legacy_fuzz.cc
                           ${PROJECT_SOURCE_DIR}/tests/zip/legacy/legacy_model.cc)
target_include_directories(fuzz_legacy PRIVATE ${PROJECT_SOURCE_DIR}/tests/zip/legacy)
add_executable(fuzz_bzip2 ${CMAKE_CURRENT_LIST_DIR}/bzip2_fuzz.cc)
foreach(target fuzz_legacy fuzz_bzip2)
  setup_warnings(${target})
  target_compile_options(${target} PRIVATE ${legacy_fuzz_flags})
  target_link_options(${target} PRIVATE ${legacy_fuzz_flags})
  target_link_libraries(${target} PRIVATE zip_legacy)
endforeach()
