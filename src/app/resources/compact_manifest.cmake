# setup_compact_manifest(INPUT OUTPUT): configures the application manifest INPUT (@VAR@
# references) into OUTPUT without its comments and layout: the file in the program holds the
# same elements and attributes in fewer bytes, while INPUT stays commented and indented.
function(setup_compact_manifest input output)
  file(READ ${input} text)
  string(CONFIGURE "${text}" text @ONLY)
  # A comment holds no "--" (XML forbids it), so it ends at the first "-->".
  string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(REPLACE "> <" "><" text "${text}")
  string(STRIP "${text}" text)
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
