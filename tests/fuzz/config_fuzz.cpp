// The configuration file: decoding arbitrary text must not crash, and whatever decodes
// must survive being written and read back unchanged.
#include "config/app_config.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = config::decode_config(text);
    if (!config) return 0;
    const auto written = config::encode_config(*config);
    // Paths come from UTF-8 text, so they always have a UTF-8 form again.
    if (!written) std::abort();
    const auto again = config::decode_config(*written);
    if (!again || !(*again == *config)) std::abort();
    const auto rewritten = config::encode_config(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
