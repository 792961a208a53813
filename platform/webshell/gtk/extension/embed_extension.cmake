# cmake -DINPUT=<library> -DOUTPUT=<file.cpp> -P embed_extension.cmake
# Writes web_extension_bytes(): the web-process extension's bytes, so that the program carries it.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated at build time from the shell's web-process extension.
#include \"platform/webshell/gtk/web_extension_install.h\"

namespace qv::webshell::gtk {
namespace {
const uint8_t kBytes[] = {
${bytes}};
}  // namespace

std::span<const uint8_t> web_extension_bytes() { return kBytes; }

}  // namespace qv::webshell::gtk
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
