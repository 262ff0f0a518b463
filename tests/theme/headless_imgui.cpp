#include "theme/headless_imgui.hpp"

namespace test_support {

HeadlessImGui::HeadlessImGui(i18n::Language language, ImVec2 display, float scale)
    : HeadlessImGui(language, theme::system_font_candidates(), display, scale)
{
}

HeadlessImGui::HeadlessImGui(i18n::Language language, const theme::FontCandidates& fonts, ImVec2 display,
                             float scale)
    : pixels_(display)
{
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60.0f;
    // What a platform backend does: ImGui's keys are the backend's own key numbers.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    // The scale lives with the fonts, which outlive a context: every stand sets its own.
    theme::set_display_scale(scale);
    theme::install_fonts(io, language, fonts);
    theme::install_style();
    finish_atlas();
}

HeadlessImGui::~HeadlessImGui() { ImGui::DestroyContext(context_); }

void HeadlessImGui::finish_atlas()
{
    // What the renderer does with the atlas: take it as 32-bit pixels.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

void HeadlessImGui::frame(const std::function<void()>& draw)
{
    if (theme::fonts_need_rebuild()) {
        theme::rebuild_fonts(io());
        finish_atlas();
    }
    // What the window shell does after its backend's new frame.
    io().DisplaySize = pixels_;
    io().DisplayFramebufferScale = {1.0f, 1.0f};
    const ImVec2 mouse = io().MousePos;
    io().MousePos = {mouse.x * theme::display_scale(), mouse.y * theme::display_scale()};
    theme::apply_display_scale(io());
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

ImVec2 HeadlessImGui::display() const
{
    return {pixels_.x / theme::display_scale(), pixels_.y / theme::display_scale()};
}

void HeadlessImGui::press_key(int key, const std::function<void()>& frame, bool shift)
{
    io().KeyShift = shift;
    io().KeysDown[key] = true;
    frame();
    io().KeysDown[key] = false;
    frame();
    io().KeyShift = false;
}

void HeadlessImGui::frame_in_window(const std::function<void()>& draw)
{
    frame([&] {
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(display());
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw();
        ImGui::End();
    });
}

void click_at(HeadlessImGui& imgui, ImVec2 position, const std::function<void()>& frame)
{
    ImGuiIO& io = imgui.io();
    io.MousePos = position;
    // Hovered first: ImGui takes a press only on an item hovered in the frame before.
    for (const bool down : {false, true, false, false}) {
        io.MouseDown[0] = down;
        frame();
    }
}

} // namespace test_support
