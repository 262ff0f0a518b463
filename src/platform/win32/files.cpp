#include "platform/files.hpp"
#include "platform/win32/system_error.hpp"

#include "core/unicode.hpp"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <utility>
#include <vector>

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

namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

core::Result<> write_all(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            const DWORD error = ::GetLastError();
            // A full disk or an exhausted quota is said plainly, the same on every system.
            if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
                return core::fail(core::Error(win32_impl::describe_error(error)).with_context("no space left"));
            return core::fail(win32_impl::describe_error(error));
        }
        bytes.remove_prefix(written);
    }
    return {};
}

} // namespace

core::Result<File> File::open_for_reading(const std::filesystem::path& path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return core::fail(describe_last_error());
    return File(reinterpret_cast<std::intptr_t>(file));
}

core::Result<File> File::create(const std::filesystem::path& path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return core::fail(describe_last_error());
    return File(reinterpret_cast<std::intptr_t>(file));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(native(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

File::~File()
{
    if (handle_ != -1) ::CloseHandle(native(handle_));
}

core::Result<std::size_t> File::read(std::span<char> buffer)
{
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(native(handle_), buffer.data(), wanted, &got, nullptr))
        return core::fail(describe_last_error());
    return static_cast<std::size_t>(got);
}

core::Result<> File::write_all(std::string_view bytes) { return platform::write_all(native(handle_), bytes); }

core::Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer)
{
    std::size_t total = 0;
    while (total < buffer.size()) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + total;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - total, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(native(handle_), buffer.data() + total, wanted, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return core::fail(describe_last_error());
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

core::Result<std::uint64_t> File::size()
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(native(handle_), &size)) return core::fail(describe_last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

core::Result<> File::close()
{
    const std::intptr_t handle = std::exchange(handle_, -1);
    if (handle != -1 && !::CloseHandle(native(handle))) return core::fail(describe_last_error());
    return {};
}

core::Result<> replace_file_contents(const std::filesystem::path& target, std::string_view bytes)
{
    return replace_file_contents_with(target, [bytes](const ContentSink& sink) { return sink(bytes); });
}

core::Result<> replace_file_contents_with(const std::filesystem::path& target,
                                          const std::function<core::Result<>(const ContentSink&)>& write)
{
    std::filesystem::path temporary = target;
    temporary += L".tmp-" + std::to_wstring(process_id());

    const auto written = [&]() -> core::Result<> {
        Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return core::fail(describe_last_error());
        const ContentSink sink = [&file](std::string_view piece) { return write_all(file.get(), piece); };
        TRY(write(sink));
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

core::Result<> copy_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // CopyFile refuses to replace a read-only file. The copy takes the source's attributes
    // (as on Linux it takes the source's mode), so the flag is cleared first and set again
    // only when the copy fails and the old file stays.
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) (void)::SetFileAttributesW(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (::CopyFileW(from.c_str(), to.c_str(), FALSE)) return {};
    const DWORD error = ::GetLastError();
    if (read_only) (void)::SetFileAttributesW(to.c_str(), attributes);
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return core::fail(core::Error(win32_impl::describe_error(error)).with_context("no space left"));
    return core::fail(win32_impl::describe_error(error));
}

core::Result<> remove_file(const std::filesystem::path& path)
{
    if (::DeleteFileW(path.c_str())) return {};
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // DeleteFile refuses read-only files; clear the flag and try once more.
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
        ::DeleteFileW(path.c_str()))
        return {};
    return core::fail(win32_impl::describe_error(error));
}

EntryType entry_type(const std::filesystem::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::Missing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryType::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Other;
    return EntryType::File;
}

namespace {

// The entry itself, never what a reparse point leads to; folders open too.
HANDLE open_entry(const std::filesystem::path& path, DWORD access)
{
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

core::Result<FileIdentity> file_identity(const std::filesystem::path& path)
{
    Handle entry(open_entry(path, FILE_READ_ATTRIBUTES));
    if (!entry.valid()) return core::fail(describe_last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(entry.get(), &info)) return core::fail(describe_last_error());
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

core::Result<> create_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link)
{
    // Attributes belong to the file, not to a name: a second name of a read-only file could
    // only be removed by clearing the flag of the file itself.
    const DWORD attributes = ::GetFileAttributesW(existing.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return core::fail(describe_last_error());
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return core::fail(win32_impl::describe_error(ERROR_ACCESS_DENIED));
    if (!::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) return core::fail(describe_last_error());
    return {};
}

core::Result<std::uint64_t> link_count(const std::filesystem::path& path)
{
    Handle entry(open_entry(path, FILE_READ_ATTRIBUTES));
    if (!entry.valid()) return core::fail(describe_last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(entry.get(), &info)) return core::fail(describe_last_error());
    return static_cast<std::uint64_t>(info.nNumberOfLinks);
}

core::Result<> move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const DWORD source = ::GetFileAttributesW(from.c_str());
    if (source == INVALID_FILE_ATTRIBUTES) return core::fail(describe_last_error());
    if ((source & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
        return core::fail(win32_impl::describe_error(ERROR_INVALID_PARAMETER));
    const DWORD target = ::GetFileAttributesW(to.c_str());
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying; a
    // read-only target, or one open without FILE_SHARE_DELETE, refuses to be replaced.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return core::fail(describe_last_error());
    // Windows itself refuses to replace a read-only file; where a system does not, the
    // flag stays as well.
    constexpr DWORD k_kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    if (target != INVALID_FILE_ATTRIBUTES && (target & k_kept) != 0 && (source & k_kept) != (target & k_kept))
        (void)::SetFileAttributesW(to.c_str(), (source & ~k_kept) | (target & k_kept));
    return {};
}

// A link is kept as one letter, "D" for a folder link or "F" for a file link, followed by
// the reparse data exactly as the system hands it out.
core::Result<std::string> read_link(const std::filesystem::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return core::fail(describe_last_error());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return core::fail(win32_impl::describe_error(ERROR_NOT_A_REPARSE_POINT));
    Handle entry(open_entry(path, FILE_READ_ATTRIBUTES));
    if (!entry.valid()) return core::fail(describe_last_error());
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD length = 0;
    if (!::DeviceIoControl(entry.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                           static_cast<DWORD>(data.size()), &length, nullptr))
        return core::fail(describe_last_error());
    std::string link((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "D" : "F");
    link.append(data.data(), length);
    return link;
}

core::Result<> create_link(const std::filesystem::path& path, std::string_view link)
{
    if (link.size() < 2 || (link[0] != 'D' && link[0] != 'F'))
        return core::fail(win32_impl::describe_error(ERROR_INVALID_REPARSE_DATA));
    const bool folder = link[0] == 'D';
    if (folder) {
        if (!::CreateDirectoryW(path.c_str(), nullptr)) return core::fail(describe_last_error());
    } else {
        Handle made(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!made.valid()) return core::fail(describe_last_error());
    }
    const auto set = [&]() -> core::Result<> {
        Handle entry(open_entry(path, GENERIC_WRITE));
        if (!entry.valid()) return core::fail(describe_last_error());
        std::string data(link.substr(1));
        DWORD ignored = 0;
        if (!::DeviceIoControl(entry.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                               nullptr, 0, &ignored, nullptr))
            return core::fail(describe_last_error());
        return {};
    }();
    if (!set) {
        if (folder)
            ::RemoveDirectoryW(path.c_str());
        else
            ::DeleteFileW(path.c_str());
    }
    return set;
}

core::Result<> remove_link(const std::filesystem::path& path)
{
    // A folder link (a junction, say) goes like a folder, without touching what it leads to.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return core::fail(describe_last_error());
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                                        : ::DeleteFileW(path.c_str());
    if (!removed) return core::fail(describe_last_error());
    return {};
}

core::Result<> remove_empty_folder(const std::filesystem::path& path)
{
    if (!::RemoveDirectoryW(path.c_str())) return core::fail(describe_last_error());
    return {};
}

core::Result<> flush_to_disk(std::span<const std::filesystem::path> files)
{
    // Windows flushes one open file at a time; a read-only file is opened for writing with
    // its flag cleared for the moment.
    for (const std::filesystem::path& file : files) {
        const DWORD attributes = ::GetFileAttributesW(file.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return core::fail(describe_last_error());
        // A folder's entries are kept by the file system's own log.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (read_only) ::SetFileAttributesW(file.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        const auto flushed = [&]() -> core::Result<> {
            Handle open(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (!open.valid()) return core::fail(describe_last_error());
            if (!::FlushFileBuffers(open.get())) return core::fail(describe_last_error());
            return {};
        }();
        if (read_only) ::SetFileAttributesW(file.c_str(), attributes);
        TRY(flushed);
    }
    return {};
}

core::Result<> create_private_folder(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return core::fail(error.message());
    return {};
}

bool owned_by_current_user(const std::filesystem::path&) { return true; }

std::uint32_t process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

std::filesystem::path temporary_directory()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buffer, length));
}

} // namespace platform
