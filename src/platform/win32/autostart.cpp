#include "platform/autostart.hpp"

#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/failure_contexts.hpp"
#include "platform/win32/system_error.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

using i18n::Context;

namespace {

constexpr wchar_t k_run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view k_run_key_text = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring wide(std::string_view text)
{
    const std::u16string units = core::utf8_to_utf16_lossy(text);
    return std::wstring(units.begin(), units.end());
}

std::string value_text(const LoginStart& entry) { return std::string(k_run_key_text) + "\\" + entry.name; }

// Closes a registry key when it goes out of scope.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    HKEY* out() { return &key_; }
    [[nodiscard]] HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The command line that the Run value holds: the program in quotes, then the argument.
std::wstring command_line(const LoginStart& entry)
{
    std::wstring line = L"\"" + entry.program.wstring() + L"\"";
    if (!entry.argument.empty()) line += L" " + wide(entry.argument);
    return line;
}

} // namespace

core::Result<bool> login_start_enabled(const LoginStart& entry)
{
    Key key;
    LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, k_run_key, 0, KEY_QUERY_VALUE, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS)
        return core::fail(core::Error(win32_impl::describe_error(static_cast<std::uint32_t>(status)))
                              .with_context(i18n::context(Context::could_not_read, k_run_key_text)));
    const std::wstring name = wide(entry.name);
    status = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS)
        return core::fail(core::Error(win32_impl::describe_error(static_cast<std::uint32_t>(status)))
                              .with_context(i18n::context(Context::could_not_read, value_text(entry))));
    return true;
}

core::Result<> set_login_start(const LoginStart& entry, bool enabled)
{
    Key key;
    LSTATUS status = ERROR_SUCCESS;
    if (enabled) {
        if (!entry.program.is_absolute())
            return core::fail(i18n::context(Context::program_cannot_start_at_login, core::display(entry.program)));
        status = ::RegCreateKeyExW(HKEY_CURRENT_USER, k_run_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   nullptr, key.out(), nullptr);
    } else {
        status = ::RegOpenKeyExW(HKEY_CURRENT_USER, k_run_key, 0, KEY_SET_VALUE, key.out());
        if (status == ERROR_FILE_NOT_FOUND) return {};
    }
    if (status != ERROR_SUCCESS)
        return core::fail(core::Error(win32_impl::describe_error(static_cast<std::uint32_t>(status)))
                              .with_context(i18n::context(Context::could_not_open, k_run_key_text)));

    const std::wstring name = wide(entry.name);
    if (enabled) {
        const std::wstring line = command_line(entry);
        status = ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                                  static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS)
            return core::fail(core::Error(win32_impl::describe_error(static_cast<std::uint32_t>(status)))
                                  .with_context(i18n::context(Context::could_not_save, value_text(entry))));
        return {};
    }
    status = ::RegDeleteValueW(key.get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return core::fail(core::Error(win32_impl::describe_error(static_cast<std::uint32_t>(status)))
                              .with_context(i18n::context(Context::could_not_remove, value_text(entry))));
    return {};
}

core::Result<std::filesystem::path> running_program()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return core::fail(core::Error(win32_impl::describe_last_error()).with_context(i18n::context(Context::program_not_found)));
        // A full buffer means the name was cut: try again with more room.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform
