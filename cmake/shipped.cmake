# The shipped Windows programs are downloaded: their size counts. In the shipped
# configurations (MinSizeRel, Release) every target of a Windows build is compiled for link-time
# optimisation, so that a program keeps only the code it reaches and the template instances
# it uses; a shipped program takes the rest with setup_shipped_program(TARGET).
#
# What is not taken, and why: -ffunction-sections (the PE linker keeps every .eh_frame, which
# names every function, so per-function sections collect nothing and only cost alignment),
# --disable-reloc-section (it would take address space layout randomisation away).
if(WIN32)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  # GCC 12 for mingw-w64 fails inside the link-time optimiser (binds_to_current_def_p) when
  # it splits the program into partitions; one partition links.
  add_link_options($<$<CONFIG:MinSizeRel,Release>:-flto-partition=one>)
endif()

# For a Windows program that is shipped: in the shipped configurations no symbol table,
# unreferenced data dropped (every GUID of libuuid otherwise), a link map beside the program
# (TARGET.exe.map) for whoever looks at its size, and the terminate handler that aborts without
# a message (src/shipped/terminate.cc) instead of libstdc++'s verbose one and its demangler.
function(setup_shipped_program target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/shipped/terminate.cc)
  target_link_options(${target} PRIVATE
    $<$<CONFIG:MinSizeRel,Release>:-s -Wl,--gc-sections -Wl,-Map=$<TARGET_FILE:${target}>.map>)
endfunction()
