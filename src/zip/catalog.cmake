# The ZIP catalog: records, items, archive type detection, catalog loading, name decoding and
# the spanned-set stream. Included from the top level after src/zip (which defines zip_util).
add_library(zip STATIC
  ${PROJECT_SOURCE_DIR}/src/zip/archive.cc
  ${PROJECT_SOURCE_DIR}/src/zip/names.cc
  ${PROJECT_SOURCE_DIR}/src/zip/codepage_tables.cc
  ${PROJECT_SOURCE_DIR}/src/zip/span_stream.cc
  ${PROJECT_SOURCE_DIR}/src/zip/disk_prompt.cc
)
target_include_directories(zip PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zip PUBLIC zip_util rtl)
if(WIN32)
  target_link_libraries(zip PUBLIC user32)  # MessageBoxW, OemToCharBuffA
endif()
setup_warnings(zip)
