#include "theme/headless_imgui.hpp"

namespace test_support {

HeadlessImGui::HeadlessImGui(i18n::Language language, ImVec2 display)
    : HeadlessImGui(language, theme::system_font_candidates(), display)
{
}

HeadlessImGui::HeadlessImGui(i18n::Language language, const theme::FontCandidates& fonts, ImVec2 display)
{
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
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
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

void HeadlessImGui::frame_in_window(const std::function<void()>& draw)
{
    frame([&] {
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(io().DisplaySize);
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
