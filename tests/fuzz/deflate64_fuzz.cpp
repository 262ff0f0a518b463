// The Deflate64 decoder on arbitrary streams, fed whole and in small pieces: it must not
// crash, and the two ways must agree on the bytes and on the outcome.
#include "installer/deflate64.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr std::size_t k_max_output = 4u << 20;

struct Outcome {
    std::string bytes;
    bool failed = false;
    bool finished = false;
};

// Decodes `input` handing over at most `in_step` input and `out_step` output bytes per call.
Outcome decode(std::span<const char> input, std::size_t in_step, std::size_t out_step)
{
    installer::deflate64::Decoder decoder;
    Outcome outcome;
    std::vector<char> buffer(out_step);
    std::size_t at = 0;
    for (;;) {
        const std::size_t take = std::min(in_step, input.size() - at);
        const bool ends = at + take == input.size();
        auto progress = decoder.decode(input.subspan(at, take), buffer, ends);
        if (!progress) {
            outcome.failed = true;
            return outcome;
        }
        at += progress->consumed;
        outcome.bytes.append(buffer.data(), progress->produced);
        if (progress->finished) {
            outcome.finished = true;
            return outcome;
        }
        if (outcome.bytes.size() > k_max_output) return outcome;
        // The output was emptied and input was offered while there was any: a call that
        // neither takes nor gives nor ends would repeat for ever.
        if (progress->consumed == 0 && progress->produced == 0) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    // The first two bytes choose the piece sizes of the slow run.
    const std::size_t in_step = 1 + data[0] % 17;
    const std::size_t out_step = 1 + data[1] % 251;
    const std::span<const char> input(reinterpret_cast<const char*>(data) + 2, size - 2);

    const Outcome whole = decode(input, input.size() + 1, 1u << 16);
    if (whole.bytes.size() > k_max_output) return 0;
    const Outcome pieces = decode(input, in_step, out_step);
    if (whole.failed != pieces.failed || whole.finished != pieces.finished) std::abort();
    if (!whole.failed && whole.bytes != pieces.bytes) std::abort();
    // On a failure the bytes before it must still agree.
    const std::size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
    if (whole.bytes.compare(0, common, pieces.bytes, 0, common) != 0) std::abort();
    return 0;
}
