#include "platform/fonts.hpp"

#include "core/path_text.hpp"

#include <windows.h>

#include <filesystem>

namespace platform {

namespace {

// The Fonts folder of the Windows installation (C:\Windows\Fonts on most machines).
std::string in_fonts(const char* file)
{
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    std::filesystem::path windows =
        length > 0 && length < MAX_PATH ? std::filesystem::path(buffer) : std::filesystem::path(L"C:\\Windows");
    return core::display(windows / L"Fonts" / file);
}

} // namespace

std::vector<std::string> ui_font_candidates() { return {in_fonts("segoeui.ttf")}; }

std::vector<std::string> symbol_font_candidates() { return {in_fonts("seguisym.ttf")}; }

std::vector<std::string> bold_font_candidates()
{
    // Segoe UI Black first, like the heavier Noto Sans Black elsewhere.
    return {in_fonts("seguibl.ttf"), in_fonts("segoeuib.ttf")};
}

std::vector<std::string> mono_font_candidates()
{
    return {in_fonts("CascadiaMono.ttf"), in_fonts("consola.ttf")};
}

std::vector<FontFace> cjk_font_candidates(CjkForm form)
{
    // Yu Gothic and Meiryo draw Japanese forms, Microsoft YaHei and SimSun simplified
    // Chinese ones; each is the first face of its collection.
    if (form == CjkForm::Japanese) return {{in_fonts("YuGothM.ttc"), 0}, {in_fonts("meiryo.ttc"), 0}};
    return {{in_fonts("msyh.ttc"), 0}, {in_fonts("simsun.ttc"), 0}};
}

std::vector<FontFace> cjk_bold_font_candidates(CjkForm form)
{
    // SimSun has no bold; without Microsoft YaHei Bold the regular face stands in.
    if (form == CjkForm::Japanese) return {{in_fonts("YuGothB.ttc"), 0}, {in_fonts("meiryob.ttc"), 0}};
    return {{in_fonts("msyhbd.ttc"), 0}};
}

} // namespace platform
