#pragma once

#include "core/error.hpp"

#include <filesystem>

namespace installer {

// A new folder named ".tmp" and six random letters or digits in the user's temporary
// folder, removed with everything in it when the object goes out of scope (errors while
// removing are ignored).
class TempFolder {
public:
    // Makes the folder in `parent`, or in the user's temporary folder when `parent` is
    // empty. Fails with the system's description; callers say what the folder was for.
    [[nodiscard]] static core::Result<TempFolder> create(const std::filesystem::path& parent = {});

    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace installer
