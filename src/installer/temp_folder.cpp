#include "installer/temp_folder.hpp"

#include "core/path_text.hpp"
#include "platform/files.hpp"

#include <random>
#include <string_view>
#include <system_error>

namespace installer {

namespace {

constexpr std::string_view k_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

} // namespace

core::Result<TempFolder> TempFolder::create(const std::filesystem::path& parent, std::string_view marker)
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, k_alphabet.size() - 1);
    const std::filesystem::path base = parent.empty() ? platform::temporary_directory() : parent;

    std::error_code error;
    // A name that is taken is simply drawn again; anything else is a real failure.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".tmp";
        for (int i = 0; i < 6; ++i) name += k_alphabet[pick(random)];
        std::filesystem::path candidate = base / name;
        if (std::filesystem::create_directory(candidate, error)) {
            TempFolder folder(std::move(candidate), std::string(marker));
            if (!marker.empty())
                if (auto file = platform::File::create(folder.path() / folder.marker_); file) (void)file->close();
            return folder;
        }
        if (error) break;
    }
    const std::string cause =
        error ? error.message() + " (" + core::display(base) + ")" : "no free name in " + core::display(base);
    return core::fail(cause);
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), marker_(std::move(other.marker_))
{
    other.path_.clear();
}

TempFolder::~TempFolder()
{
    if (path_.empty()) return;
    std::error_code ignored;
    if (!marker_.empty()) {
        // Everything but the marker first: the folder stays marked until nothing else is
        // left in it, so that whatever could not go now is cleared at a later start.
        bool emptied = true;
        std::error_code listing;
        for (auto it = std::filesystem::directory_iterator(path_, listing);
             !listing && it != std::filesystem::directory_iterator(); it.increment(listing)) {
            if (it->path().filename() == marker_) continue;
            std::error_code removal;
            std::filesystem::remove_all(it->path(), removal);
            if (removal) emptied = false;
        }
        if (listing || !emptied) return;
    }
    std::filesystem::remove_all(path_, ignored);
}

} // namespace installer
