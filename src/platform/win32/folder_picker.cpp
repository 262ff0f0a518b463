#include "platform/folder_picker.hpp"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <string>

namespace platform {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr()
    {
        if (pointer_ != nullptr) pointer_->Release();
    }
    Interface* operator->() const { return pointer_; }
    Interface** put() { return &pointer_; }
    [[nodiscard]] Interface* get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

// COM on the main thread, apartment-threaded, for the rest of the run: the dialog is the
// only COM the program uses, and every pick_folder call comes from that thread. Initialising
// and uninitialising around each dialog would tear down the shell's objects every time.
bool com_ready()
{
    static const bool ready = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    return ready;
}

std::wstring wide(const std::string& text)
{
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

} // namespace

// The shell's item dialog in its folder mode. Every failure on the way, the user's cancel
// included, gives nothing: the caller changes nothing and says nothing.
core::Result<std::optional<std::filesystem::path>> pick_folder(const FolderRequest& request)
{
    if (!com_ready()) return std::nullopt;
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.put()))))
        return std::nullopt;
    if (FAILED(dialog->SetOptions(FOS_PICKFOLDERS))) return std::nullopt;
    if (!request.title.empty()) dialog->SetTitle(wide(request.title).c_str());
    if (FAILED(dialog->Show(static_cast<HWND>(request.owner_window)))) return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
    std::filesystem::path chosen(path);
    ::CoTaskMemFree(path);
    return chosen;
}

} // namespace platform
