# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_bytes.cmake
# Writes a C++ source whose function qv::config::embedded::<name>() returns the file's bytes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
math(EXPR size "${hex_length} / 2")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT} at build time.
#include <cstdint>
#include <span>

namespace qv::config::embedded {
namespace {
constexpr std::uint8_t kBytes[${size}] = {${bytes}};
}  // namespace
std::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }
}  // namespace qv::config::embedded
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
