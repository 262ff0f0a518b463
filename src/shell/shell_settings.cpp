#include "shell/shell_settings.hpp"

#include "core/json.hpp"
#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>

namespace shell {

namespace {

constexpr std::string_view k_window_file = "window.json";
constexpr std::string_view k_imgui_file = "imgui.ini";

// How much of the window's top edge must lie on a work area for it to count as reachable.
constexpr int k_grab_width = 100;
constexpr int k_grab_height = 24;
// Larger than any screen; keeps a corrupt size from reaching the window system.
constexpr int k_largest_side = 16384;

// Built by appending: g++ 12 warns falsely (-Wrestrict) about `"literal" + std::string` at -O3.
std::string in_quotes(std::string_view name)
{
    return std::string(1, '"').append(name).append(1, '"');
}

std::string unknown_member(std::string_view name)
{
    return std::string("unknown member ").append(in_quotes(name));
}

core::Result<int> read_int(const core::json::Members& members, std::string_view name)
{
    const core::json::Value& value = *members.find(name);
    if (!value.is_number_integer())
        return core::fail(in_quotes(name).append(" is ").append(core::json::kind_of(value)).append(", not an integer"));
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(highest)
                                                 : value.get<std::int64_t>() >= lowest;
    if (!fits) return core::fail(in_quotes(name).append(" is out of range"));
    return static_cast<int>(value.get<std::int64_t>());
}

core::Result<WindowPlacement> decode_placement(const core::json::Members& members)
{
    constexpr std::array<std::string_view, 5> known{"x", "y", "width", "height", "maximized"};
    for (const auto& [name, value] : members.object().items()) {
        if (std::ranges::find(known, name) == known.end()) return core::fail(unknown_member(name));
    }
    for (const auto name : known) {
        if (!members.find(name))
            return core::fail(std::string("missing member ").append(in_quotes(name)));
    }
    WindowPlacement placement;
    for (auto [name, target] : {std::pair{"x", &placement.x}, std::pair{"y", &placement.y},
                                std::pair{"width", &placement.width}, std::pair{"height", &placement.height}}) {
        *target = TRY(read_int(members, name));
    }
    const auto& maximized = *members.find("maximized");
    if (!maximized.is_boolean()) return core::fail("\"maximized\" is not true or false");
    placement.maximized = maximized.get<bool>();
    return placement;
}

} // namespace

std::string encode_window_file(const WindowFile& file)
{
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    if (file.placement) {
        const WindowPlacement& p = *file.placement;
        root["placement"] = {{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height},
                             {"maximized", p.maximized}};
    } else {
        root["placement"] = nullptr;
    }
    auto& memory = root["memory"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : file.memory) memory[key] = value;
    // A value that is not valid UTF-8 is stored with replacement characters rather than lost.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Result<WindowFile> decode_window_file(std::string_view text)
{
    const auto document = TRY(core::json::parse(text));
    auto root = core::json::Members::of(document, document.root());
    if (!root) return core::fail(std::move(root.error()));
    for (const auto& [name, value] : root->object().items()) {
        if (name != "placement" && name != "memory") return core::fail(unknown_member(name));
    }

    WindowFile file;
    if (const auto* placement_value = root->find("placement"); placement_value && !placement_value->is_null()) {
        const auto placement_members = TRY(root->required_object("placement"));
        file.placement = TRY(core::with_context(decode_placement(placement_members), "placement"));
    }
    if (root->find("memory")) {
        auto memory = root->required_object("memory");
        if (!memory) return core::fail(std::move(memory.error()));
        for (const auto& [name, value] : memory->object().items()) {
            if (!value.is_string()) return core::fail(memory->wrong_type(name, value, "a string"));
            file.memory.emplace(name, value.get<std::string>());
        }
    }
    return file;
}

WindowSizes window_sizes(float scale, const std::optional<ScreenArea>& screen)
{
    // The same bounds as the fonts' scale: a broken report counts as 1.
    if (!(scale >= 0.5f && scale <= 8.0f)) scale = 1.0f;
    const auto pixels = [](int points, float factor) {
        return std::max(1, static_cast<int>(std::lround(static_cast<float>(points) * factor)));
    };
    WindowSizes sizes{pixels(k_window_width, scale), pixels(k_window_height, scale), pixels(k_window_min_width, scale),
                      pixels(k_window_min_height, scale)};
    // A monitor that reports no area says nothing about its size.
    if (!screen || screen->width <= 0 || screen->height <= 0) return sizes;
    const float fit = std::min({1.0f, static_cast<float>(screen->width) / static_cast<float>(sizes.min_width),
                                static_cast<float>(screen->height) / static_cast<float>(sizes.min_height)});
    if (fit < 1.0f) {
        sizes.min_width = std::min(screen->width, pixels(k_window_min_width, scale * fit));
        sizes.min_height = std::min(screen->height, pixels(k_window_min_height, scale * fit));
    }
    sizes.width = std::clamp(sizes.width, sizes.min_width, screen->width);
    sizes.height = std::clamp(sizes.height, sizes.min_height, screen->height);
    return sizes;
}

WindowPlacement within_limits(WindowPlacement placement, float scale, const std::optional<ScreenArea>& screen)
{
    const WindowSizes sizes = window_sizes(scale, screen);
    const bool fits = screen && screen->width > 0 && screen->height > 0;
    const int largest_width = fits ? screen->width : k_largest_side;
    const int largest_height = fits ? screen->height : k_largest_side;
    placement.width = std::clamp(placement.width, sizes.min_width, std::max(sizes.min_width, largest_width));
    placement.height = std::clamp(placement.height, sizes.min_height, std::max(sizes.min_height, largest_height));
    return placement;
}

bool position_reachable(const WindowPlacement& placement, std::span<const ScreenArea> areas)
{
    // 64-bit sums: a corrupt file may hold coordinates near the int limits.
    const auto left = std::int64_t{placement.x};
    const auto right = left + placement.width;
    const auto top = std::int64_t{placement.y};
    return std::ranges::any_of(areas, [&](const ScreenArea& area) {
        const auto area_left = std::int64_t{area.x};
        const auto area_right = area_left + area.width;
        const auto area_top = std::int64_t{area.y};
        const auto area_bottom = area_top + area.height;
        const auto shared_width = std::min(right, area_right) - std::max(left, area_left);
        return shared_width >= k_grab_width && top >= area_top && top + k_grab_height <= area_bottom;
    });
}

WindowFile ShellFiles::load_window()
{
    if (!folder_) return {};
    auto text = platform::read_file(*folder_ / k_window_file);
    if (!text) return {};
    auto file = decode_window_file(*text);
    if (!file) return {};
    window_text_ = std::move(*text);
    return std::move(*file);
}

void ShellFiles::save_window(const WindowFile& file)
{
    if (!folder_) return;
    std::string text = encode_window_file(file);
    if (text == window_text_) return;
    if (platform::replace_file_contents(*folder_ / k_window_file, text)) window_text_ = std::move(text);
}

std::optional<std::string> ShellFiles::load_imgui_ini()
{
    if (!folder_) return std::nullopt;
    auto text = platform::read_file(*folder_ / k_imgui_file);
    if (!text) return std::nullopt;
    ini_text_ = *text;
    return std::move(*text);
}

void ShellFiles::save_imgui_ini(std::string_view text)
{
    if (!folder_ || text == ini_text_) return;
    if (platform::replace_file_contents(*folder_ / k_imgui_file, text)) ini_text_ = std::string(text);
}

} // namespace shell
