# GoogleTest from Debian's source package (googletest), built with the project's own compiler
# so that the same tests run natively, under the sanitizers and cross-compiled under Wine.
set(SETUP_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${SETUP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# setup_test(NAME SOURCES... LIBS ...): one test binary per area, registered with CTest.
# The fixtures folder beside the checkout is handed over in SETUP_FIXTURES; tests that need it
# skip with a message when it is absent, or fail where SETUP_REQUIRE_ALL=1 (scripts/test).
function(setup_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  setup_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "SETUP_FIXTURES=${SETUP_FIXTURES_DIR};SETUP_TOOLS_DIR=${PROJECT_SOURCE_DIR}/scripts"
    TIMEOUT 600)
endfunction()
