# libFuzzer target for catalog loading (fuzz_catalog): the zip library is built with coverage
# instrumentation; with the fuzz preset everything also runs under ASan and UBSan. Seeds come
# from scripts/make-fuzz-seeds.
set(catalog_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_compile_options(zip PRIVATE -fsanitize=fuzzer-no-link)
add_executable(fuzz_catalog ${CMAKE_CURRENT_LIST_DIR}/catalog_fuzz.cc)
setup_warnings(fuzz_catalog)
target_compile_options(fuzz_catalog PRIVATE ${catalog_fuzz_flags})
target_link_options(fuzz_catalog PRIVATE ${catalog_fuzz_flags})
target_link_libraries(fuzz_catalog PRIVATE zip)
