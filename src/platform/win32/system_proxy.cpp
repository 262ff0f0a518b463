// WinHTTP's proxy settings of the current user: a fixed proxy with its bypass list, an
// automatic configuration script, or auto-detection (WPAD).
#include "platform/system_proxy.hpp"

#include "core/unicode.hpp"

#include <windows.h>
#include <winhttp.h>

namespace platform {

namespace {

// A script or a detection that does not answer must not hold the check for long.
constexpr int k_script_timeout_ms = 5'000;

std::string narrow(const wchar_t* text)
{
    if (text == nullptr) return {};
    return core::utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(text));
}

std::wstring widen(std::string_view text)
{
    const std::u16string wide = core::utf8_to_utf16_lossy(text);
    return {wide.begin(), wide.end()};
}

// The strings WinHTTP hands over, freed with GlobalFree.
struct GlobalText {
    wchar_t* text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText()
    {
        if (text != nullptr) ::GlobalFree(text);
    }
};

struct SessionCloser {
    HINTERNET session;
    ~SessionCloser()
    {
        if (session != nullptr) ::WinHttpCloseHandle(session);
    }
};

enum class Scripted { Direct, Proxy, Failed };

// Runs the configuration script (or auto-detection) for `url`.
Scripted run_script(const std::wstring& url, const wchar_t* script_url, bool detect, std::string& proxy,
                    std::string& bypass)
{
    SessionCloser session{::WinHttpOpen(L"veltrano-extension-updater", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (session.session == nullptr) return Scripted::Failed;
    ::WinHttpSetTimeouts(session.session, k_script_timeout_ms, k_script_timeout_ms, k_script_timeout_ms,
                         k_script_timeout_ms);

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script_url != nullptr) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url;
    } else if (detect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        return Scripted::Failed;
    }
    options.fAutoLogonIfChallenged = TRUE;

    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session.session, url.c_str(), &options, &info)) return Scripted::Failed;
    GlobalText list;
    list.text = info.lpszProxy;
    GlobalText skip;
    skip.text = info.lpszProxyBypass;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || list.text == nullptr) return Scripted::Direct;
    proxy = narrow(list.text);
    bypass = narrow(skip.text);
    return Scripted::Proxy;
}

} // namespace

std::optional<std::string> system_proxy_for(std::string_view url)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
    GlobalText script;
    script.text = settings.lpszAutoConfigUrl;
    GlobalText fixed;
    fixed.text = settings.lpszProxy;
    GlobalText fixed_bypass;
    fixed_bypass.text = settings.lpszProxyBypass;

    // As the system does: the script or detection first, and the fixed proxy when they
    // give no answer.
    if (script.text != nullptr || settings.fAutoDetect) {
        std::string list;
        std::string bypass;
        switch (run_script(widen(url), script.text, settings.fAutoDetect != FALSE, list, bypass)) {
        case Scripted::Direct: return std::nullopt;
        case Scripted::Proxy: return proxy_from_windows_list(url, list, bypass);
        case Scripted::Failed: break;
        }
    }
    if (fixed.text == nullptr) return std::nullopt;
    return proxy_from_windows_list(url, narrow(fixed.text), narrow(fixed_bypass.text));
}

} // namespace platform
