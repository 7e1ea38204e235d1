# The shipped Windows programs are downloaded: their size counts. In the shipped
# configurations (MinSizeRel, Release) every target of a Windows build is compiled for link-time
# optimisation, so that a program keeps only the code it reaches and the template instances
# it uses; a shipped program takes the rest with setup_shipped_program(TARGET).
#
# The whole Windows build is compiled without run-time type information (-fno-rtti), the tests
# under Wine too, so that they run what is shipped: no class carries a type_info object and
# its name for dynamic_cast (the code asks a virtual of the base class or a kind tag instead),
# and libstdc++'s dynamic_cast code stays out of the programs. The classes that are thrown
# keep theirs, which catch clauses match by. The native builds keep RTTI and compile the same
# code.
#
# What is not taken, and why: -ffunction-sections (the PE linker keeps every .eh_frame, which
# names every function, so per-function sections collect nothing and only cost alignment),
# --disable-reloc-section (it would take address space layout randomisation away).
if(WIN32)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
  # MinSizeRel at -Oz instead of -Os (GCC 12 and later: the shorter encoding even where it
  # costs instructions; Setup.exe 2,048 bytes smaller), and with -fconserve-stack, which keeps
  # the large functions that are called once (TInstallRun::Install's helpers, FormCreate's,
  # the catalog loader's) out of their callers where they would grow its stack frame (2,560
  # bytes; uninstall.exe 512 larger), on the compile and the link-time optimiser's lines alike.
  foreach(language C CXX)
    string(REPLACE "-Os" "-Oz -fconserve-stack" CMAKE_${language}_FLAGS_MINSIZEREL
           "${CMAKE_${language}_FLAGS_MINSIZEREL}")
  endforeach()
  # Also for GoogleTest's targets, whose older cmake_minimum_required leaves the policy unset.
  set(CMAKE_POLICY_DEFAULT_CMP0069 NEW)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  # GCC 12 for mingw-w64 fails inside the link-time optimiser (binds_to_current_def_p) when
  # it splits the program into partitions; one partition links.
  add_link_options($<$<CONFIG:MinSizeRel,Release>:-flto-partition=one>)
endif()

# For a Windows program that is shipped: the terminate handler that aborts without a message
# (src/shipped/terminate.cc) instead of libstdc++'s verbose one and its demangler, and the
# POSIX thread functions of the C++ run-time over Windows primitives instead of winpthread
# (src/shipped/posix_threads.h) and snprintf for integers and strings without libmingwex's
# floating-point formatting (src/shipped/print_format.h; a shipped program formats no floating
# point with printf), and <stdexcept>'s classes without libstdc++'s old string type
# (src/shipped/stdexcept.cc) and the library's throw functions without its own formatter
# (src/shipped/functexcept.cc) and the guards of function-local statics over one Windows lock
# (src/shipped/guard.cc), in every configuration, so that the tests under Wine run what is
# shipped; in the shipped configurations also no symbol table, unreferenced data dropped
# (every GUID of libuuid otherwise), and a link map beside the program (TARGET.exe.map) for
# whoever looks at its size.
function(setup_shipped_program target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/shipped/terminate.cc
                                   ${PROJECT_SOURCE_DIR}/src/shipped/guard.cc
                                   ${PROJECT_SOURCE_DIR}/src/shipped/threads.cc
                                   ${PROJECT_SOURCE_DIR}/src/shipped/posix_threads.cc
                                   ${PROJECT_SOURCE_DIR}/src/shipped/print.cc
                                   ${PROJECT_SOURCE_DIR}/src/shipped/print_format.cc
                                   ${PROJECT_SOURCE_DIR}/src/shipped/stdexcept.cc
                                   ${PROJECT_SOURCE_DIR}/src/shipped/functexcept.cc)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_options(${target} PRIVATE
    $<$<CONFIG:MinSizeRel,Release>:-s -Wl,--gc-sections -Wl,-Map=$<TARGET_FILE:${target}>.map>)
endfunction()
