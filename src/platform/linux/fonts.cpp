#include "platform/fonts.hpp"

namespace platform {

namespace {

// Where Debian's fonts-noto-core, fonts-noto-mono, fonts-noto-extra, fonts-dejavu-core and
// fonts-noto-cjk put their files.
constexpr const char* k_noto = "/usr/share/fonts/truetype/noto/";
constexpr const char* k_dejavu = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* k_noto_cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* k_noto_cjk_bold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

std::string in(const char* folder, const char* file) { return std::string(folder) + file; }

} // namespace

std::vector<std::string> ui_font_candidates()
{
    return {in(k_noto, "NotoSans-Regular.ttf"), in(k_dejavu, "DejaVuSans.ttf")};
}

std::vector<std::string> bold_font_candidates()
{
    return {in(k_noto, "NotoSans-Black.ttf"), in(k_noto, "NotoSans-Bold.ttf"),
            in(k_dejavu, "DejaVuSans-Bold.ttf")};
}

std::vector<std::string> symbol_font_candidates() { return {in(k_dejavu, "DejaVuSans.ttf")}; }

std::vector<std::string> mono_font_candidates()
{
    return {in(k_noto, "NotoSansMono-Regular.ttf"), in(k_dejavu, "DejaVuSansMono.ttf")};
}

std::vector<FontFace> cjk_font_candidates(CjkForm form)
{
    // One collection holds both: face 0 is Noto Sans CJK JP, face 2 Noto Sans CJK SC.
    return {{k_noto_cjk, form == CjkForm::Japanese ? 0 : 2}};
}

std::vector<FontFace> cjk_bold_font_candidates(CjkForm form)
{
    // The bold collection has the same faces in the same order.
    return {{k_noto_cjk_bold, form == CjkForm::Japanese ? 0 : 2}};
}

} // namespace platform
