// The ZIP reader and the extraction behind it, on arbitrary archives: nothing may crash,
// and nothing may be written anywhere but the staging folder.
#include "installer/extract.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One folder per process, removed when the fuzzer ends: package.zip and job/ in it.
struct Workspace {
    fs::path folder = fs::temp_directory_path() / ("veu-fuzz-zip-" + std::to_string(::getpid()));
    Workspace() { fs::create_directories(folder); }
    ~Workspace()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

[[noreturn]] void escaped(const fs::path& path)
{
    std::fprintf(stderr, "written outside the staging folder: %s\n", path.string().c_str());
    std::abort();
}

// Everything in the workspace must be the package, the job folder, its staging folder, or
// something below that.
void check_nothing_escaped(const Workspace& workspace)
{
    const fs::path staging = workspace.folder / "job" / "unzipped";
    for (const auto& entry : fs::directory_iterator(workspace.folder)) {
        if (entry.path() != workspace.folder / "package.zip" && entry.path() != workspace.folder / "job")
            escaped(entry.path());
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(workspace.folder / "job", error)) {
        if (entry.path() != staging) escaped(entry.path());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Workspace workspace;
    {
        std::ofstream out(workspace.folder / "package.zip", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A disk with 16 MiB to spare keeps decompression bombs short; the declared sizes of
    // anything larger are refused before a byte is written.
    installer::ExtractionSystem system = installer::system_extraction();
    system.free_space = [](const fs::path&) -> core::Result<std::uint64_t> {
        return installer::k_extraction_margin + (16u << 20);
    };
    const auto package =
        installer::extract_package(workspace.folder / "package.zip", workspace.folder / "job", "1.0.0", system);
    check_nothing_escaped(workspace);
    if (package) {
        const fs::path staging = workspace.folder / "job" / "unzipped";
        if (package->root != staging && package->root.parent_path() != staging) escaped(package->root);
        if (package->files.empty()) std::abort();
    }
    return 0;
}
