#pragma once

// ImGui's text calls, for a std::string_view. ImGui takes text as a begin and an end
// pointer and reads a null end as "up to the NUL"; a view's (data(), data() + size()) is
// (null, null) when the view is empty and default-made, which ImGui then reads from a null
// pointer (or stops at with an assertion). These pass every view so that ImGui sees exactly
// its characters: an empty view as an empty range of a real string, never a null pointer,
// and a view into a longer text only up to its own end. Use them for every text call.
#include <imgui.h>

#include <cfloat>
#include <string_view>

namespace theme {

struct TextRange {
    const char* begin;
    const char* end;
};

// `text` as ImGui's begin and end: both non-null, `end` exactly `text.size()` past `begin`.
[[nodiscard]] inline TextRange text_range(std::string_view text)
{
    const char* begin = text.data() != nullptr ? text.data() : "";
    return {begin, begin + text.size()};
}

// ImGui::TextUnformatted.
inline void text_unformatted(std::string_view text)
{
    const TextRange range = text_range(text);
    ImGui::TextUnformatted(range.begin, range.end);
}

// ImGui::CalcTextSize in the current font, rounded up to whole points as ImGui does.
[[nodiscard]] inline ImVec2 calc_text_size(std::string_view text)
{
    const TextRange range = text_range(text);
    return ImGui::CalcTextSize(range.begin, range.end);
}

// ImFont::CalcTextSizeA of the current font at its current size, on one line, not rounded.
[[nodiscard]] inline ImVec2 calc_text_size_unrounded(std::string_view text)
{
    const TextRange range = text_range(text);
    return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, range.begin, range.end);
}

// ImDrawList::AddText in the current font.
inline void add_text(ImDrawList& draw_list, ImVec2 at, ImU32 colour, std::string_view text)
{
    const TextRange range = text_range(text);
    draw_list.AddText(at, colour, range.begin, range.end);
}

} // namespace theme
