#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <memory>
#include <span>

// Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB window, length code
// 285 standing for 3 + a 16-bit extra value, and distance codes 30 and 31. No library
// on our systems decodes it, so it is decoded here.
namespace installer::deflate64 {

// What one call to Decoder::decode did.
struct Progress {
    std::size_t consumed = 0; // input bytes taken; may run a few bytes past the stream's end
    std::size_t produced = 0; // bytes written to the front of the output
    bool finished = false;    // the final block has ended; nothing more will come out
};

// A streaming decoder that can stop and resume at any byte of input or output. It holds
// the 64 KiB window and its code tables (about 200 KiB in all). One thread at a time.
class Decoder {
public:
    Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder();

    // Decodes from `input` into `output` until the output is full, the input is used up
    // or the stream ends. Input that is taken but not yet decoded is kept inside, so the
    // next call continues with the bytes after `consumed`. `input_ends` says that nothing
    // follows `input`: the stream running out is then a failure, not a pause. Fails with
    // "corrupt Deflate64 data: <what>"; after a failure every call fails the same way, and
    // after the end every call reports `finished` without producing anything.
    [[nodiscard]] core::Result<Progress> decode(std::span<const char> input, std::span<char> output,
                                                bool input_ends);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace installer::deflate64
