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

core::Result<TempFolder> TempFolder::create(const std::filesystem::path& parent)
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
        if (std::filesystem::create_directory(candidate, error)) return TempFolder(std::move(candidate));
        if (error) break;
    }
    const std::string cause =
        error ? error.message() + " (" + core::display(base) + ")" : "no free name in " + core::display(base);
    return core::fail(cause);
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_))
{
    other.path_.clear();
}

TempFolder::~TempFolder()
{
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace installer
