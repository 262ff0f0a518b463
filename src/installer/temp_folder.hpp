#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace installer {

// A new folder named ".tmp" and six random letters or digits in the user's temporary
// folder, removed with everything in it when the object goes out of scope (errors while
// removing are ignored).
class TempFolder {
public:
    // Makes the folder in `parent`, or in the user's temporary folder when `parent` is
    // empty. Fails with the system's description; callers say what the folder was for.
    // With a `marker`, an empty file of that name is made in it first, and removed last,
    // so that a removal cut short by a kill still leaves the folder marked for clearing.
    [[nodiscard]] static core::Result<TempFolder> create(const std::filesystem::path& parent = {},
                                                         std::string_view marker = {});

    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    TempFolder(std::filesystem::path path, std::string marker) : path_(std::move(path)), marker_(std::move(marker)) {}
    std::filesystem::path path_;
    std::string marker_;
};

} // namespace installer
