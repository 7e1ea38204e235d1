# Inflate and ZipCrypto benchmark (bench/inflate_bench.cc): ours against zlib and libdeflate.
# Included from bench/CMakeLists.txt; bench/run-inflate builds and runs it in one command.
find_package(ZLIB REQUIRED)
find_library(SETUP_LIBDEFLATE deflate REQUIRED)
add_executable(inflate_bench ${CMAKE_CURRENT_LIST_DIR}/inflate_bench.cc)
target_link_libraries(inflate_bench PRIVATE zip_decode ZLIB::ZLIB ${SETUP_LIBDEFLATE})
setup_warnings(inflate_bench)
