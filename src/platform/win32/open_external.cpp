#include "platform/open_external.hpp"

#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/failure_contexts.hpp"
#include "platform/win32/system_error.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>

namespace platform {

using i18n::Context;

namespace {

// ShellExecuteW may hand the request to shell extensions that use COM; give this thread
// an apartment for the call when it has none yet.
class ComForCall {
public:
    ComForCall() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    {
    }
    ComForCall(const ComForCall&) = delete;
    ComForCall& operator=(const ComForCall&) = delete;
    ~ComForCall()
    {
        if (initialised_) ::CoUninitialize();
    }

private:
    bool initialised_;
};

core::Result<> shell_execute(const wchar_t* verb, const std::wstring& target, const std::string& shown)
{
    const ComForCall com;
    const auto result = reinterpret_cast<std::intptr_t>(
        ::ShellExecuteW(nullptr, verb, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Above 32 means success; the small values are the old error codes, and GetLastError
    // has the real one.
    if (result > 32) return {};
    const DWORD code = ::GetLastError();
    return core::fail(core::Error(win32_impl::describe_error(code != 0 ? code : static_cast<DWORD>(result)))
                          .with_context(i18n::context(Context::could_not_open, shown)));
}

} // namespace

core::Result<> open_url(std::string_view url, const std::string&)
{
    if (!is_web_address(url)) return core::fail(i18n::context(Context::address_not_allowed, url));
    const std::u16string wide = core::utf8_to_utf16_lossy(url);
    return shell_execute(L"open", std::wstring(wide.begin(), wide.end()), std::string(url));
}

core::Result<> open_folder(const std::filesystem::path& folder, const std::string&)
{
    std::error_code error;
    // "explore" only works on folders, so even a file swapped in after the check is not run.
    if (!std::filesystem::is_directory(folder, error)) return core::fail(i18n::context(Context::not_a_folder, core::display(folder)));
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    return shell_execute(L"explore", (error ? folder : absolute).wstring(), core::display(folder));
}

} // namespace platform
