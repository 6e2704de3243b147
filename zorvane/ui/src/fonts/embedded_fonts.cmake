# zorvane_ui_embed_fonts(<output> <name> <file> [<name> <file> ...])
# Writes a C++ source that builds the font files into the program with the assembler's .incbin,
# so the 10 MB emoji font costs no compile time, and that lists them for
# fonts/embedded_fonts.hpp. Each file's SHA-256 is part of the source, so a changed font file
# changes the source and no compiler cache hands back the old object.
function(zorvane_ui_embed_fonts output)
  set(asm "")
  set(declarations "")
  set(entries "")
  set(index 0)
  set(font_files "")
  set(arguments ${ARGN})
  list(LENGTH arguments count)
  while(index LESS count)
    list(GET arguments ${index} name)
    math(EXPR next "${index} + 1")
    list(GET arguments ${next} path)
    file(SHA256 ${path} digest)
    set(symbol zorvane_ui_font_${name})
    string(MAKE_C_IDENTIFIER ${symbol} symbol)
    string(APPEND asm
      "    .section .rodata.zorvane_ui_fonts,\"a\",%progbits\n"
      "    .balign 16\n"
      "    .globl ${symbol}_begin\n"
      "    .hidden ${symbol}_begin\n"
      "    .globl ${symbol}_end\n"
      "    .hidden ${symbol}_end\n"
      "    # sha256 ${digest}\n"
      "${symbol}_begin:\n"
      "    .incbin \"${path}\"\n"
      "${symbol}_end:\n"
      "    .previous\n")
    string(APPEND declarations
      "extern \"C\" const std::uint8_t ${symbol}_begin[];\n"
      "extern \"C\" const std::uint8_t ${symbol}_end[];\n")
    string(APPEND entries
      "    {\"${name}\", {${symbol}_begin, static_cast<std::size_t>(${symbol}_end - ${symbol}_begin)}},\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    list(APPEND font_files ${path})
    math(EXPR index "${index} + 2")
  endwhile()

  set(source "// Made at configure time by embedded_fonts.cmake. Do not edit.\n")
  string(APPEND source
    "#include \"fonts/embedded_fonts.hpp\"\n\n#include <cstddef>\n\n"
    "asm(R\"(\n${asm})\");\n\n"
    "${declarations}\n"
    "namespace zorvane_ui::fonts {\n\n"
    "std::span<const EmbeddedFont> embedded_fonts() {\n"
    "    static const EmbeddedFont fonts[] = {\n${entries}    };\n"
    "    return fonts;\n"
    "}\n\n"
    "}  // namespace zorvane_ui::fonts\n")
  mivo_write_if_changed(${output} "${source}")
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${font_files}")
endfunction()
