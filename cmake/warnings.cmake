# Warnings are errors for the project's own targets (third-party code is built without them).
# GCC 12's -Wrestrict misfires on std::string inlined at -O3 (GCC bug 105329), so it stays a
# warning there.
function(setup_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=restrict)
  endif()
endfunction()
