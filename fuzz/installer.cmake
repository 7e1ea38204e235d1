# libFuzzer targets of the installer's own input readers (included by fuzz/CMakeLists.txt
# under the fuzz preset): fuzz_manifest (Info.txt, parsed and read from an encrypted payload),
# fuzz_payload (the appended-payload search, the payload opened in place or as Setup.dat, its
# manifest, required space and items), fuzz_switches (the command line) and fuzz_record (the
# uninstaller's installation record). The readers'
# libraries get coverage instrumentation; seeds come from scripts/make-fuzz-seeds.
set(installer_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
foreach(library app support rtl zip_util zip_unzipper install_record)
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()

add_executable(fuzz_manifest ${CMAKE_CURRENT_LIST_DIR}/manifest_fuzz.cc)
target_link_libraries(fuzz_manifest PRIVATE app zip_writer ZLIB::ZLIB)
add_executable(fuzz_payload ${CMAKE_CURRENT_LIST_DIR}/payload_fuzz.cc)
target_link_libraries(fuzz_payload PRIVATE app)
add_executable(fuzz_switches ${CMAKE_CURRENT_LIST_DIR}/switches_fuzz.cc)
target_link_libraries(fuzz_switches PRIVATE app)
add_executable(fuzz_record ${CMAKE_CURRENT_LIST_DIR}/record_fuzz.cc)
target_link_libraries(fuzz_record PRIVATE install_record)
foreach(target fuzz_manifest fuzz_payload fuzz_switches fuzz_record)
  setup_warnings(${target})
  target_compile_options(${target} PRIVATE ${installer_fuzz_flags})
  target_link_options(${target} PRIVATE ${installer_fuzz_flags})
endforeach()
