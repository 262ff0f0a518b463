#include "platform/fonts.hpp"

#include "core/path_text.hpp"

#include <windows.h>
#include <shlobj.h>

#include <filesystem>

namespace platform {

namespace {

// FOLDERID_Fonts, written out like the other known folders (see app_dirs.cpp).
constexpr GUID k_fonts_folder = {0xFD228CB7, 0xAE11, 0x4AE3, {0x86, 0x4C, 0x16, 0xF3, 0x91, 0x0A, 0xB8, 0xFE}};

// The system's Fonts folder, as the system names it (Windows need not live on C:).
const std::filesystem::path& fonts_folder()
{
    static const std::filesystem::path folder = [] {
        PWSTR path = nullptr;
        std::filesystem::path found;
        if (SUCCEEDED(::SHGetKnownFolderPath(k_fonts_folder, 0, nullptr, &path)) && path != nullptr) found = path;
        ::CoTaskMemFree(path);
        return found;
    }();
    return folder;
}

// A file of the Fonts folder; when the system cannot name the folder, nothing is found.
std::string in_fonts(const wchar_t* file)
{
    const std::filesystem::path& folder = fonts_folder();
    if (folder.empty()) return {};
    return core::display(folder / file);
}

} // namespace

std::vector<std::string> ui_font_candidates() { return {in_fonts(L"segoeui.ttf")}; }

std::vector<std::string> symbol_font_candidates() { return {in_fonts(L"seguisym.ttf")}; }

std::vector<std::string> bold_font_candidates()
{
    // Segoe UI Black first, like the heavier Noto Sans Black elsewhere.
    return {in_fonts(L"seguibl.ttf"), in_fonts(L"segoeuib.ttf")};
}

std::vector<std::string> mono_font_candidates()
{
    return {in_fonts(L"CascadiaMono.ttf"), in_fonts(L"consola.ttf")};
}

std::vector<FontFace> cjk_font_candidates(CjkForm form)
{
    // Segoe UI has no Japanese or Chinese glyphs. Yu Gothic UI and Meiryo draw Japanese
    // forms, Microsoft YaHei UI and SimSun simplified Chinese ones; the interface language
    // decides which pair comes first. The UI faces are the second of their collections
    // (after Yu Gothic Medium and Microsoft YaHei).
    if (form == CjkForm::Japanese) return {{in_fonts(L"YuGothM.ttc"), 1}, {in_fonts(L"meiryo.ttc"), 0}};
    return {{in_fonts(L"msyh.ttc"), 1}, {in_fonts(L"simsun.ttc"), 0}};
}

std::vector<FontFace> cjk_bold_font_candidates(CjkForm form)
{
    // The bold UI faces are the second of their collections too (Yu Gothic UI Bold after
    // Yu Gothic Bold, Microsoft YaHei UI Bold after Microsoft YaHei Bold); the first face
    // stands in where a collection lacks the second. SimSun has no bold; without Microsoft
    // YaHei Bold the regular face stands in.
    if (form == CjkForm::Japanese)
        return {{in_fonts(L"YuGothB.ttc"), 1}, {in_fonts(L"YuGothB.ttc"), 0}, {in_fonts(L"meiryob.ttc"), 0}};
    return {{in_fonts(L"msyhbd.ttc"), 1}, {in_fonts(L"msyhbd.ttc"), 0}};
}

} // namespace platform
