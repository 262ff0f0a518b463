#include "shell/window_shell.hpp"

#include "app/app_icon.hpp"
#include "app/app_state.hpp"
#include "app/controller.hpp"
#include "app/services.hpp"
#include "config/app_config.hpp"
#include "shell/native_window.hpp"
#include "shell/shell_settings.hpp"
#include "platform/folder_picker.hpp"
#include "platform/open_external.hpp"
#include "theme/theme.hpp"
#include "ui/main_window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

namespace {

using app::AppState;
using app::Services;
using app::Viewport;
using app::app_icon_png;
using app::create_app_state;
using app::frame_update;
using app::k_app_name;
using app::k_idle_repaint;
using app::real_services;

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Frames drawn after input: ImGui reads the mouse buttons once per frame, so a click that
// was pressed and released between two frames needs a second frame to count, and hover
// highlights settle one frame late.
constexpr int k_frames_after_input = 2;
constexpr milliseconds k_gap_after_input{16};
// How often the controller runs while the window is not drawn.
constexpr milliseconds k_unseen_interval{1000};

std::string glfw_failure()
{
    const char* description = nullptr;
    glfwGetError(&description);
    return description != nullptr ? description : "the window system gave no reason";
}

#ifdef VEU_REPORT_FIRST_FRAME
// Benchmark builds only: the wall-clock moment a step of the start was reached, which
// bench/startup_bench compares with the moment it started the program.
// With it, the processor time the process has used so far (all its threads), which the
// machine's load does not stretch (on Windows the C library's clock() counts wall time
// since the start instead; bench/wine_bench reads only the wall-clock moment).
void report_moment(const char* name)
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    std::fprintf(stderr, "moment %s %lld %.1f\n", name,
                 static_cast<long long>(std::chrono::nanoseconds(since_epoch).count()), cpu_ms);
    std::fflush(stderr);
}
#else
void report_moment(const char*) {}
#endif

int report_failure(const std::string& reason)
{
    std::fputs(("Error: " + reason + "\n").c_str(), stderr);
    return 1;
}

// Without a decodable icon the window keeps the system's default one.
void set_window_icon(GLFWwindow* window)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    const auto png = app_icon_png();
    stbi_uc* pixels =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) return;
    const GLFWimage image{width, height, pixels};
    glfwSetWindowIcon(window, 1, &image);
    stbi_image_free(pixels);
}

// The content scale of the monitor the window is on (from Xft.dpi on X11, the monitor's
// DPI on Windows: 1 at 96 dpi).
float content_scale(GLFWwindow* window)
{
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x;
}

// The same for the primary monitor, before the window exists; 1 without a monitor.
float primary_content_scale()
{
    float x = 1.0f;
    float y = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
    return x;
}

std::vector<ScreenArea> work_areas()
{
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    std::vector<ScreenArea> areas;
    for (int i = 0; i < count; ++i) {
        ScreenArea area;
        glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
        areas.push_back(area);
    }
    return areas;
}

// The work area of the monitor that holds the point, else of the primary monitor; none
// without monitors.
std::optional<ScreenArea> work_area_at(int x, int y)
{
    const std::vector<ScreenArea> areas = work_areas();
    if (areas.empty()) return std::nullopt;
    for (const ScreenArea& area : areas)
        if (x >= area.x && x - area.x < area.width && y >= area.y && y - area.y < area.height) return area;
    return areas.front();
}

// The work area of the monitor the window is on.
std::optional<ScreenArea> work_area_of(GLFWwindow* window)
{
    int x = 0;
    int y = 0;
    glfwGetWindowPos(window, &x, &y);
    return work_area_at(x, y);
}

// Sets the window's smallest size for the scale and the monitor it is on; returns the sizes.
WindowSizes limit_window_size(GLFWwindow* window, const std::optional<ScreenArea>& screen)
{
    const WindowSizes sizes = window_sizes(theme::display_scale(), screen);
    glfwSetWindowSizeLimits(window, sizes.min_width, sizes.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    return sizes;
}

// Runs the frames and is the controller's view of the window.
class WindowShell final : public Viewport {
public:
    WindowShell(GLFWwindow* window, AppState& state, ShellFiles& files)
        : window_(window), state_(state), files_(files), events_(window)
    {
        install_wake_callbacks();
    }

    // Puts the window where it was last time, when that place is still on a screen, and
    // shows it unless it starts hidden (the controller shows it when no icon can be added).
    void show(const std::optional<WindowPlacement>& stored, bool start_hidden)
    {
        if (stored) {
            // A size saved on a larger screen is fitted to the monitor it opens on.
            const bool reachable = position_reachable(*stored, work_areas());
            const auto screen = reachable ? work_area_at(stored->x, stored->y) : work_area_of(window_);
            placement_ = within_limits(*stored, theme::display_scale(), screen);
            limit_window_size(window_, screen);
            glfwSetWindowSize(window_, placement_->width, placement_->height);
            if (reachable) glfwSetWindowPos(window_, placement_->x, placement_->y);
        }
        maximize_when_shown_ = placement_ && placement_->maximized;
        if (start_hidden) {
            state_.hidden_to_tray = true;
            return;
        }
        set_visible(true);
    }

    void run()
    {
        // The check the first frame starts begins once that frame is on screen (or, with
        // the window hidden, once the frame has run).
        state_.services.jobs->hold();
        while (!quit_) {
            const auto frame_start = SteadyClock::now();
            // Hidden, minimized or unmapped by someone else: nothing is drawn, but the
            // controller keeps polling its job and timers.
            const bool drawn = shown_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE;
            run_frame(drawn);
            state_.services.jobs->release();
            save_if_asked();
            if (!quit_) wait_for_next_frame(drawn, frame_start);
        }
        save();
    }

    [[nodiscard]] bool close_requested() const override { return close_requested_; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    void set_visible(bool visible) override
    {
        if (visible == shown_) return;
        if (visible) {
            glfwShowWindow(window_);
            if (std::exchange(maximize_when_shown_, false)) glfwMaximizeWindow(window_);
            // The frame that ran while hidden drew nothing; draw without waiting.
            draw_at_once_ = true;
        } else {
            // The window's place can only be read while it is on screen, and ImGui does
            // not save its settings while no frames run.
            save();
            glfwHideWindow(window_);
        }
        shown_ = visible;
    }
    void unminimize() override
    {
        // glfwRestoreWindow would also undo a maximized window.
        if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE) glfwRestoreWindow(window_);
    }
    void focus() override { glfwFocusWindow(window_); }
    void quit() override { quit_ = true; }
    void request_repaint_within(milliseconds delay) override
    {
        repaint_within_ = repaint_within_ ? std::min(*repaint_within_, delay) : delay;
    }
    void wake() override
    {
        woken_ = true;
        draw_at_once_ = true;
    }

private:
    static WindowShell& of(GLFWwindow* window)
    {
        return *static_cast<WindowShell*>(glfwGetWindowUserPointer(window));
    }

    // Anything that should end the wait for the next frame. Installed before ImGui's GLFW
    // backend, which calls them from its own callbacks.
    void install_wake_callbacks()
    {
        glfwSetWindowUserPointer(window_, this);
        glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { of(w).woken_ = true; });
        glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) { of(w).woken_ = true; });
        glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int, int) { of(w).woken_ = true; });
        glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { of(w).woken_ = true; });
        glfwSetKeyCallback(window_, [](GLFWwindow* w, int, int, int, int) { of(w).woken_ = true; });
        glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int) { of(w).woken_ = true; });
        glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { of(w).woken_ = true; });
        glfwSetWindowCloseCallback(window_, [](GLFWwindow* w) { of(w).woken_ = true; });
        glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { of(w).woken_ = true; });
        glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w).woken_ = true; });
        glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int) { of(w).woken_ = true; });
        glfwSetWindowMaximizeCallback(window_, [](GLFWwindow* w, int) { of(w).woken_ = true; });
        glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float x, float) {
            of(w).new_scale_ = x;
            of(w).woken_ = true;
        });
    }

    void run_frame(bool drawn)
    {
        // A hidden window cannot be closed by the user; a request that reached it anyway
        // (another program's, say) must not hide it again once it is shown.
        close_requested_ = shown_ && glfwWindowShouldClose(window_) == GLFW_TRUE;
        if (!shown_) glfwSetWindowShouldClose(window_, GLFW_FALSE);
        repaint_within_.reset();
        if (!drawn) {
            frame_update(state_, *this, {});
            return;
        }

        if (new_scale_) follow_scale(*std::exchange(new_scale_, std::nullopt));
        if (theme::fonts_need_rebuild()) rebuild_fonts();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // The backend speaks in screen pixels, the views in points.
        theme::apply_display_scale(ImGui::GetIO());
        ImGui::NewFrame();
#ifdef VEU_REPORT_FIRST_FRAME
        if (!first_frame_reported_) report_moment("first-new-frame");
#endif
        frame_update(state_, *this, ui::draw_window);
        ImGui::Render();

        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        const auto clear = theme::clear_colour();
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
        release_font_pixels();
#ifdef VEU_REPORT_FIRST_FRAME
        // Benchmark builds only: the wall-clock moment the first frame was presented, which
        // bench/startup_bench compares with the moment it started the program.
        if (!first_frame_reported_) {
            first_frame_reported_ = true;
            report_moment("first-frame");
        }
#endif
    }

    // The window reached a monitor of another content scale: fonts are baked anew at the
    // new size, and the window keeps its size in points.
    void follow_scale(float scale)
    {
        const float old_scale = theme::display_scale();
        theme::set_display_scale(scale);
        const float ratio = theme::display_scale() / old_scale;
        if (ratio == 1.0f) return;
        const auto screen = work_area_of(window_);
        limit_window_size(window_, screen);
        if (glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE) return;
        int width = 0;
        int height = 0;
        glfwGetWindowSize(window_, &width, &height);
        const auto scaled = [ratio](int pixels) { return static_cast<int>(std::lround(static_cast<float>(pixels) * ratio)); };
        const WindowPlacement fitted = within_limits(
            {.x = 0, .y = 0, .width = scaled(width), .height = scaled(height), .maximized = false},
            theme::display_scale(), screen);
        glfwSetWindowSize(window_, fitted.width, fitted.height);
    }

    void rebuild_fonts()
    {
        ImGuiIO& io = ImGui::GetIO();
        // Before the first frame the renderer has no texture yet and makes it from the
        // rebuilt atlas.
        const bool uploaded = io.Fonts->TexID != ImTextureID{};
        theme::rebuild_fonts(io);
        if (!uploaded) return;
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        (void)ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    // After the upload the atlas still holds its pixels twice (8-bit and the backend's 32-bit
    // copy), several megabytes that the texture makes useless; a rebuild makes them anew.
    static void release_font_pixels()
    {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        if (atlas.TexID == ImTextureID{}) return;
        if (atlas.TexPixelsAlpha8 != nullptr || atlas.TexPixelsRGBA32 != nullptr) atlas.ClearTexData();
    }

    void wait_for_next_frame(bool drawn, SteadyClock::time_point frame_start)
    {
        milliseconds delay = repaint_within_.value_or(k_idle_repaint);
        if (std::exchange(draw_at_once_, false)) {
            delay = milliseconds::zero();
        } else if (!drawn) {
            delay = std::max(delay, k_unseen_interval);
        } else if (theme::fonts_need_rebuild()) {
            // Text drawn this frame lacks glyphs: draw again with the grown atlas at once.
            delay = milliseconds::zero();
        } else if (frames_after_input_ > 0) {
            --frames_after_input_;
            delay = std::min(delay, k_gap_after_input);
        }

        const auto deadline = frame_start + delay;
        woken_ = false;
        // Events that do not concern the window (other X clients' properties, for instance)
        // also end a wait; only the deadline, our own callbacks or the tray start a frame.
        for (;;) {
            glfwPollEvents();
            if (state_.tray) state_.tray->dispatch();
            if (woken_ || SteadyClock::now() >= deadline) break;
            wait_for_events(deadline);
        }
        if (woken_) frames_after_input_ = k_frames_after_input;
    }

    // One wait on the window system and the tray, until `deadline` at the latest.
    void wait_for_events(SteadyClock::time_point deadline)
    {
        events_.wait(state_.tray ? state_.tray->wait_request() : std::nullopt, deadline);
    }

    void remember_placement()
    {
        if (!shown_ || glfwGetWindowAttrib(window_, GLFW_VISIBLE) != GLFW_TRUE ||
            glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE)
            return;
        const bool maximized = glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE;
        // A maximized window keeps the normal size it had before, when one is known.
        if (!maximized || !placement_) {
            WindowPlacement current;
            glfwGetWindowPos(window_, &current.x, &current.y);
            glfwGetWindowSize(window_, &current.width, &current.height);
            placement_ = current;
        }
        placement_->maximized = maximized;
    }

    void save_if_asked()
    {
        if (state_.ui_memory.take_changed()) save_window_file();
        ImGuiIO& io = ImGui::GetIO();
        if (io.WantSaveIniSettings) {
            save_imgui_settings();
            io.WantSaveIniSettings = false;
        }
    }

    void save()
    {
        save_window_file();
        save_imgui_settings();
    }

    void save_window_file()
    {
        remember_placement();
        files_.save_window(WindowFile{placement_, state_.ui_memory.entries()});
    }

    void save_imgui_settings()
    {
        std::size_t size = 0;
        const char* text = ImGui::SaveIniSettingsToMemory(&size);
        files_.save_imgui_ini(std::string_view(text, size));
    }

    GLFWwindow* window_;
    AppState& state_;
    ShellFiles& files_;
    native::EventWait events_;
    std::optional<WindowPlacement> placement_;
    std::optional<milliseconds> repaint_within_;
    std::optional<float> new_scale_;
    int frames_after_input_ = 0;
    bool shown_ = false;
    // The window was maximized last time and has not been shown yet.
    bool maximize_when_shown_ = false;
    bool close_requested_ = false;
    bool quit_ = false;
    bool woken_ = false;
    bool draw_at_once_ = false;
#ifdef VEU_REPORT_FIRST_FRAME
    bool first_frame_reported_ = false;
#endif
};

// Ends GLFW however run_window_shell() returns.
struct GlfwSession {
    GlfwSession() = default;
    GlfwSession(const GlfwSession&) = delete;
    GlfwSession& operator=(const GlfwSession&) = delete;
    ~GlfwSession() { glfwTerminate(); }
};

} // namespace

int run_window_shell(const LaunchOptions& options, std::optional<std::string> not_sole_copy)
{
    report_moment("shell");
    if (glfwInit() != GLFW_TRUE) return report_failure(glfw_failure());
    const GlfwSession session;

    // The atlas is baked on a worker while the application state, the window and its OpenGL
    // context are made (with the software renderer, loading Mesa and LLVM takes longer than
    // baking). It is made in the language the configuration names, read ahead for it (and
    // handed on, so that it is read once); should create_app_state() settle on another, the
    // views add that language's glyphs before the next frame. Fonts are baked at points ×
    // the display's content scale; until the window exists the primary monitor's stands in
    // for its own (on X11 they are the same), and a different one rebuilds the atlas before
    // the first frame.
    const auto paths = config::locate_data_paths();
    std::optional<config::LoadedConfig> loaded;
    if (paths) loaded = config::read_config_file(paths->config_file);
    theme::set_display_scale(primary_content_scale());
    theme::BackgroundFonts fonts(loaded ? loaded->config.language : i18n::Language::En,
                                 theme::system_font_candidates());

    AppState state = create_app_state(real_services(), [&] { return paths; }, std::move(loaded), std::move(not_sole_copy));
    ShellFiles files(state.paths ? std::optional(state.paths->config_file.parent_path()) : std::nullopt);
    WindowFile stored = files.load_window();
    state.ui_memory = app::UiMemory(std::move(stored.memory));
    report_moment("state");

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // Shown once it has its place and its first frame is ready to draw.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window =
        glfwCreateWindow(k_window_width, k_window_height, std::string(k_app_name).c_str(), nullptr, nullptr);
    if (window == nullptr) return report_failure(glfw_failure());
    report_moment("window");
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    set_window_icon(window);
    // The chooser stays above this window.
    state.services.pick_folder = [window](const std::string& title) {
        return platform::pick_folder(native::chooser_request(window, title));
    };
    // The portal names the browser's owner as it names the chooser's.
    state.services.open_url = [parent = native::chooser_request(window, {}).parent_window](const std::string& url) {
        return platform::open_url(url, parent);
    };
    report_moment("context");

    IMGUI_CHECKVERSION();
    // Waits for the atlas; the context only borrows it, and `fonts` outlives the context.
    ImGui::CreateContext(&fonts.atlas());
    ImGuiIO& io = ImGui::GetIO();
    // ImGui's settings are kept beside config.json by the shell, not in the working folder.
    io.IniFilename = nullptr;
    if (const auto ini = files.load_imgui_ini()) ImGui::LoadIniSettingsFromMemory(ini->data(), ini->size());
    fonts.install(io);
    // Sizes are in points: on a scaled display the window opens larger.
    theme::set_display_scale(content_scale(window));
    theme::install_style();
    const WindowSizes sizes = limit_window_size(window, work_area_of(window));
    glfwSetWindowSize(window, sizes.width, sizes.height);
    report_moment("fonts");

    int exit_code = 0;
    {
        WindowShell shell(window, state, files);
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        if (ImGui_ImplOpenGL3_Init("#version 130")) {
            report_moment("renderer");
            shell.show(stored.placement, options.start_hidden);
            shell.run();
            // The icon calls into the shell; it goes first.
            state.tray.reset();
            ImGui_ImplOpenGL3_Shutdown();
        } else {
            exit_code = report_failure("could not set up OpenGL 3 drawing");
        }
        ImGui_ImplGlfw_Shutdown();
    }
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    return exit_code;
}

} // namespace shell
