# Writes a C++ source that holds a file's bytes as the span constant NAME.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<constant> -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${source_name} by src/config/embed_bytes.cmake.
#include \"config/built_in_assets.h\"

namespace orvanta::config {
namespace {
constexpr std::uint8_t BYTES[] = {
    ${bytes}
};
}  // namespace

const std::span<const std::uint8_t> ${NAME}{BYTES};

}  // namespace orvanta::config
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
