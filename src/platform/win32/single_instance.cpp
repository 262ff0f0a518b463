#include "platform/single_instance.hpp"

#include "core/unicode.hpp"
#include "platform/win32/system_error.hpp"

#include <windows.h>

namespace platform {

InstanceClaim::~InstanceClaim()
{
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<InstanceClaim> claim_single_instance(const InstanceRequest& request)
{
    // A named mutex in this session's namespace: one per user logged on here. The system
    // releases it when the process ends, however it ends.
    const std::u16string name = u"Local\\" + core::utf8_to_utf16_lossy(request.name);
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name.c_str()));
    if (mutex == nullptr) return InstanceClaim::unchecked(win32_impl::describe_error(::GetLastError()));
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return InstanceClaim(reinterpret_cast<std::intptr_t>(mutex));
    ::CloseHandle(mutex);

    const std::u16string title = core::utf8_to_utf16_lossy(request.window_title);
    if (const HWND window = ::FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(title.c_str()))) {
        ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
        ::SetForegroundWindow(window);
    }
    return std::nullopt;
}

} // namespace platform
