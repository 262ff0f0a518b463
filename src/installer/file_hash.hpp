#pragma once

#include "core/error.hpp"
#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "platform/files.hpp"

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

namespace installer {

// The digest of a file's bytes by `Hasher` (platform::Sha256, platform::Blake2b512: made by
// create(), fed by update(), read by finish()), read in pieces of `chunk` bytes. Fails with
// "nao foi possivel abrir {}" or "nao foi possivel ler {}" over the system's description.
template <typename Hasher>
[[nodiscard]] auto hash_file(const std::filesystem::path& path, std::size_t chunk)
    -> core::Result<decltype(std::declval<Hasher&>().finish())>
{
    using i18n::Context;
    auto file = TRY(core::with_context(platform::File::open_for_reading(path),
                                       i18n::context(Context::could_not_open, core::display(path))));
    auto hash = TRY(Hasher::create());
    std::vector<char> buffer(chunk);
    for (;;) {
        const std::size_t got =
            TRY_CONTEXT(file.read(buffer), i18n::context(Context::could_not_read, core::display(path)));
        if (got == 0) break;
        hash.update({buffer.data(), got});
    }
    return hash.finish();
}

} // namespace installer
