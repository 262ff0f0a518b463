#include "platform/app_dirs.hpp"
#include "platform/win32/system_error.hpp"

#include "core/path_text.hpp"

#include <windows.h>
#include <shlobj.h>

namespace platform {

namespace {

// The two known folders, written out here so the program does not depend on the GUID
// definitions of a particular SDK.
constexpr GUID k_roaming_app_data = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
constexpr GUID k_local_app_data = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

core::Result<std::filesystem::path> known_folder(const GUID& id)
{
    PWSTR buffer = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &buffer);
    // The buffer is ours to free whether or not the call succeeded.
    std::filesystem::path path;
    if (SUCCEEDED(result) && buffer != nullptr) path = std::filesystem::path(buffer);
    ::CoTaskMemFree(buffer);
    if (FAILED(result))
        return core::fail(win32_impl::describe_error(static_cast<std::uint32_t>(result)));
    return path;
}

} // namespace

core::Result<AppDirs> locate_app_dirs(std::string_view vendor, std::string_view product)
{
    const std::filesystem::path roaming = TRY(known_folder(k_roaming_app_data));
    // Nothing lives under the local folder, but a profile without one is not usable.
    TRY(known_folder(k_local_app_data));
    const std::filesystem::path product_dir = roaming / core::path_from_utf8(vendor) / core::path_from_utf8(product);
    return AppDirs{
        .config_dir = product_dir / L"config",
        .data_dir = product_dir / L"data",
    };
}

} // namespace platform
