#pragma once

#include "app/ui_memory.hpp"
#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the window remembers between runs. Nothing here touches the window toolkit, so the
// rules can be checked without a display.
namespace shell {

inline constexpr int k_window_width = 1000;
inline constexpr int k_window_height = 680;
inline constexpr int k_window_min_width = 880;
inline constexpr int k_window_min_height = 580;

// The window's outer placement in screen coordinates: the client area's top-left corner and
// size of the last normal (not maximized) state, and whether it was maximized.
struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = k_window_width;
    int height = k_window_height;
    bool maximized = false;

    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// The content of "window.json".
struct WindowFile {
    std::optional<WindowPlacement> placement;
    app::UiMemory::Entries memory;
};

// Two-space indented JSON, members in a fixed order, memory keys sorted, no final newline.
[[nodiscard]] std::string encode_window_file(const WindowFile& file);
// Reads "window.json" strictly: a wrong type or an unknown member fails, naming it.
[[nodiscard]] core::Result<WindowFile> decode_window_file(std::string_view text);

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window's default and minimum sizes in screen pixels on a display of content scale
// `scale` (1 at 96 dpi): the sizes above, in points, times the scale, rounded. Given the
// work area of the monitor the window is on, both fit into it: a minimum larger than the
// area is scaled down as a whole (keeping its shape), and the default size is cut to the
// area, so that no part of the window, its status bar included, is ever off the screen.
struct WindowSizes {
    int width, height, min_width, min_height;

    friend bool operator==(const WindowSizes&, const WindowSizes&) = default;
};
[[nodiscard]] WindowSizes window_sizes(float scale, const std::optional<ScreenArea>& screen = std::nullopt);

// The size to open with: at least the window's minimum at content scale `scale`, and at
// most the work area `screen` when given.
[[nodiscard]] WindowPlacement within_limits(WindowPlacement placement, float scale = 1.0f,
                                            const std::optional<ScreenArea>& screen = std::nullopt);
// Whether a window at `placement` could still be grabbed by its top edge on one of `areas`
// (the monitors' work areas); a position saved on a monitor that is gone is not reused.
[[nodiscard]] bool position_reachable(const WindowPlacement& placement, std::span<const ScreenArea> areas);

// The window's files in the configuration folder (config.json's folder): "window.json" and
// "imgui.ini" (Dear ImGui's own settings text). Without a folder nothing is read or written.
// Each write replaces the whole file and is skipped when the text is what the file already
// holds; failures are silent, as a lost window position is not worth a message. Main
// thread only.
class ShellFiles {
public:
    explicit ShellFiles(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

    // Nothing stored, or a file that cannot be read or decoded, gives an empty record.
    [[nodiscard]] WindowFile load_window();
    void save_window(const WindowFile& file);

    [[nodiscard]] std::optional<std::string> load_imgui_ini();
    void save_imgui_ini(std::string_view text);

private:
    std::optional<std::filesystem::path> folder_;
    std::optional<std::string> window_text_;
    std::optional<std::string> ini_text_;
};

} // namespace shell
