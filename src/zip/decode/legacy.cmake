# The legacy ZIP methods (shrink, reduce, implode) and the run-time bzip2 binding: library
# zip_legacy. Included from the top level after src/zip (which defines zip_util). libbz2 is
# never linked: it is loaded at run time (dlopen / LoadLibraryExW).
add_library(zip_legacy STATIC
  ${PROJECT_SOURCE_DIR}/src/zip/decode/unzip_helper.cc
  ${PROJECT_SOURCE_DIR}/src/zip/decode/bzip2_stream.cc
)
if(WIN32)
  target_sources(zip_legacy PRIVATE ${PROJECT_SOURCE_DIR}/src/zip/decode/windows/bzip2_library.cc)
else()
  target_sources(zip_legacy PRIVATE ${PROJECT_SOURCE_DIR}/src/zip/decode/posix/bzip2_library.cc)
  target_link_libraries(zip_legacy PRIVATE ${CMAKE_DL_LIBS})
endif()
target_include_directories(zip_legacy PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zip_legacy PUBLIC zip_util rtl)
setup_warnings(zip_legacy)
