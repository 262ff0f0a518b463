#include "platform/environment.hpp"

#include "core/unicode.hpp"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace platform {

std::optional<std::string> environment_variable(const char* name)
{
    std::wstring wide_name;
    for (const char* c = name; *c != '\0'; ++c) wide_name += static_cast<wchar_t>(*c);
    const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::vector<wchar_t> value(needed);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    // A value that grew between the two calls is treated as not set, rather than cut.
    if (length >= needed) return std::nullopt;
    return core::utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(value.data()), length});
}

std::string local_time_text(std::chrono::system_clock::time_point moment)
{
    // FILETIME counts 100 ns ticks since 1601-01-01.
    constexpr long long k_unix_epoch_in_ticks = 116444736000000000LL;
    const auto ticks =
        std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count() * 10 +
        k_unix_epoch_in_ticks;
    FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!::FileTimeToSystemTime(&utc, &universal) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return "?";
    char text[32] = {};
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond);
    return text;
}

} // namespace platform
