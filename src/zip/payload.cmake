# The appended-payload search and the window stream over a payload, part of the zip library.
# Included from the top level after src/zip/catalog.cmake (which defines the library).
target_sources(zip PRIVATE ${PROJECT_SOURCE_DIR}/src/zip/payload.cc)
