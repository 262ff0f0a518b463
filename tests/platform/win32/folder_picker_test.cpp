// The shell's folder dialog under wine, answered from a second thread the way a user would:
// found by its title, checked for its owner, then cancelled or given a folder.
#include "platform/folder_picker.hpp"

#include "support/temp_dir.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using test_support::TempDir;

// Each test titles its dialog in words of its own: ctest runs them at once in one wine
// prefix, and a test that looked for a shared title could answer the other's dialog.
constexpr char k_cancel_title[] = "Choisir le dossier (annuler)";
constexpr char k_choose_title[] = "Choisir le dossier (choisir)";

// A top-level window of our own for the dialog to belong to.
class OwnerWindow {
public:
    OwnerWindow()
    {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = ::DefWindowProcW;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"VeuTestOwnerWindow";
        ::RegisterClassW(&window_class);
        window_ = ::CreateWindowExW(0, L"VeuTestOwnerWindow", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                    nullptr, nullptr, window_class.hInstance, nullptr);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    ~OwnerWindow() { ::DestroyWindow(window_); }
    [[nodiscard]] HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

struct Seen {
    HWND dialog = nullptr;
    HWND owner = nullptr;
};

// Waits (with a generous deadline) for the dialog titled `title`, then lets `answer` act on
// it until it closes. Runs beside the modal dialog, which blocks the test's thread. The
// window can be found before the dialog is ready for input, and an answer given then may be
// lost, leaving the dialog open for good, so an answer that has not closed the dialog
// within a second is given again.
template <typename Answer>
std::future<Seen> answer_dialog(const char* title, Answer answer)
{
    std::wstring wide_title;
    for (const char* c = title; *c != '\0'; ++c) wide_title.push_back(static_cast<wchar_t>(*c));
    return std::async(std::launch::async, [answer, wide_title] {
        Seen seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto pause = [] { ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT); };
        while (seen.dialog == nullptr && std::chrono::steady_clock::now() < deadline) {
            seen.dialog = ::FindWindowW(nullptr, wide_title.c_str());
            if (seen.dialog == nullptr) pause();
        }
        if (seen.dialog == nullptr) return seen;
        seen.owner = ::GetWindow(seen.dialog, GW_OWNER);
        while (::IsWindow(seen.dialog) && std::chrono::steady_clock::now() < deadline) {
            answer(seen.dialog);
            const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (::IsWindow(seen.dialog) && std::chrono::steady_clock::now() < again) pause();
        }
        return seen;
    });
}

// The first edit control below `window`: the dialog's file name box.
HWND find_edit(HWND window)
{
    for (HWND child = ::FindWindowExW(window, nullptr, nullptr, nullptr); child != nullptr;
         child = ::FindWindowExW(window, child, nullptr, nullptr)) {
        wchar_t class_name[32] = {};
        ::GetClassNameW(child, class_name, 32);
        if (std::wstring(class_name) == L"Edit") return child;
        if (HWND inner = find_edit(child)) return inner;
    }
    return nullptr;
}

TEST(Win32FolderPicker, CancelGivesNothingAndTheDialogBelongsToItsOwner)
{
    OwnerWindow owner;
    ASSERT_NE(owner.get(), nullptr);
    auto seen = answer_dialog(k_cancel_title, [](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    const auto picked = platform::pick_folder(
        platform::FolderRequest{.title = k_cancel_title, .parent_window = {}, .owner_window = owner.get()});
    const Seen result = seen.get();
    ASSERT_NE(result.dialog, nullptr) << "no dialog titled in the request's words";
    EXPECT_EQ(result.owner, owner.get());
    ASSERT_TRUE(picked);
    EXPECT_FALSE(picked->has_value());
}

TEST(Win32FolderPicker, GivesTheFolderTheUserChose)
{
    TempDir dir;
    const std::filesystem::path folder = dir / L"Extensão";
    std::filesystem::create_directories(folder);
    auto seen = answer_dialog(k_choose_title, [folder](HWND dialog) {
        HWND edit = find_edit(dialog);
        if (edit == nullptr) return;
        ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    const auto picked = platform::pick_folder(platform::FolderRequest{.title = k_choose_title, .parent_window = {}, .owner_window = nullptr});
    const Seen result = seen.get();
    ASSERT_NE(result.dialog, nullptr);
    EXPECT_EQ(result.owner, nullptr);
    ASSERT_TRUE(picked);
    ASSERT_TRUE(picked->has_value()) << "the dialog gave no folder";
    EXPECT_TRUE(std::filesystem::equivalent(**picked, folder)) << (*picked)->string();
}

} // namespace
