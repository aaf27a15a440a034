# Writes a C++ source that holds the bytes of INPUT as qm::embedded::SYMBOL.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
"#include <cstddef>\n#include <string_view>\n"
"namespace qm::embedded {\n"
"static const unsigned char ${SYMBOL}_bytes[] = {${bytes} 0};\n"
"extern const std::string_view ${SYMBOL};\n"
"const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(${SYMBOL}_bytes), ${byte_len});\n"
"}\n")
