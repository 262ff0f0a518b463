#include "platform/files.hpp"
#include "platform/win32/system_error.hpp"

#include "core/unicode.hpp"

#include <windows.h>

#include <algorithm>

namespace platform {

namespace win32_impl {

std::string describe_error(std::uint32_t code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (length > 0 && buffer != nullptr)
        text.assign(reinterpret_cast<const char16_t*>(buffer), length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
        text.pop_back();
    std::string description = text.empty() ? "unknown error" : core::utf16_to_utf8_lossy(text);
    return description + " (os error " + std::to_string(code) + ")";
}

std::string describe_last_error() { return describe_error(::GetLastError()); }

} // namespace win32_impl

namespace {

using win32_impl::describe_last_error;

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void close()
    {
        if (valid()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

} // namespace

core::Result<std::string> read_file(const std::filesystem::path& path)
{
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return core::fail(describe_last_error());

    std::string content;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
        content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return core::fail(describe_last_error());
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

core::Result<> replace_file_contents(const std::filesystem::path& target, std::string_view bytes)
{
    std::filesystem::path temporary = target;
    temporary += L".tmp-" + std::to_wstring(process_id());

    const auto written = [&]() -> core::Result<> {
        Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return core::fail(describe_last_error());
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written_now = 0;
            if (!::WriteFile(file.get(), bytes.data(), chunk, &written_now, nullptr))
                return core::fail(describe_last_error());
            bytes.remove_prefix(written_now);
        }
        if (!::FlushFileBuffers(file.get())) return core::fail(describe_last_error());
        file.close();
        if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return core::fail(describe_last_error());
        return {};
    }();
    if (!written) ::DeleteFileW(temporary.c_str());
    return written;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

} // namespace platform
