#include "github/release.hpp"
#include "github/version.hpp"
#include "theme/imgui_text.hpp"
#include "ui/layout.hpp"
#include "ui/text.hpp"
#include "ui/views.hpp"

#include "app/controller.hpp"

#include <imgui.h>

namespace ui {

namespace {

using i18n::TextKey;
using theme::Family;
namespace palette = theme::palette;

constexpr FrameLook k_status_card{
    .margin = {28.0f, 28.0f, 28.0f, 28.0f}, .fill = {18, 26, 46}, .border = palette::hovered_border, .rounding = 16.0f};

float item_gap(float extra) { return ImGui::GetStyle().ItemSpacing.x + extra; }

void draw_badge(const KindLook& look, std::string_view label)
{
    const FrameLook pill{.margin = {14.0f, 14.0f, 6.0f, 6.0f},
                         .fill = look.colour,
                         .fill_alpha = 38,
                         .border = look.colour,
                         .border_alpha = 130,
                         .rounding = 255.0f};
    framed(pill, 0.0f, 0.0f, [&] {
        Row row;
        row.text(Family::Proportional, 13.0f, look.colour, theme::glyph(look.icon));
        row.space(6.0f);
        row.text(Family::UiBold, 11.0f, look.colour, label);
        row.end();
    });
}

// A caption with a value below it, as one row item.
void add_labelled_value(Row& row, std::string_view caption, std::string_view value, theme::Rgb value_colour)
{
    const ImVec2 caption_size = text_size(Family::UiBold, 11.5f, caption);
    const ImVec2 value_size = text_size(Family::UiBold, 22.0f, value);
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    row.custom({std::max(caption_size.x, value_size.x), caption_size.y + gap + value_size.y},
               [=, caption_text = std::string(caption), value_text = std::string(value)](ImVec2 at) {
                   ImDrawList& draw_list = *ImGui::GetWindowDrawList();
                   theme::push_font(Family::UiBold, 11.5f);
                   theme::add_text(draw_list, at, theme::packed(palette::secondary_text), caption_text);
                   theme::pop_font();
                   theme::push_font(Family::UiBold, 22.0f);
                   theme::add_text(draw_list, {at.x, at.y + caption_size.y + gap}, theme::packed(value_colour),
                                   value_text);
                   theme::pop_font();
               });
}

std::optional<std::string> available_version(const app::AppState& state)
{
    if (!state.latest_release) return std::nullopt;
    return state.latest_release->version;
}

} // namespace

const KindLook& kind_look(app::StatusKind kind)
{
    static const KindLook standby{{140, 149, 171}, theme::icon::circle, TextKey::badge_standby, TextKey::headline_ready};
    static const KindLook syncing{
        palette::accent, theme::icon::spinner_gap, TextKey::badge_syncing, TextKey::headline_syncing};
    static const KindLook up_to_date{
        palette::green, theme::icon::check_circle, TextKey::badge_updated, TextKey::headline_up_to_date};
    static const KindLook update_available{
        {255, 215, 0}, theme::icon::sparkle, TextKey::badge_update_available, TextKey::headline_update_available};
    static const KindLook error{{224, 123, 123}, theme::icon::warning, TextKey::badge_error, TextKey::headline_error};
    switch (kind) {
    case app::StatusKind::Standby: return standby;
    case app::StatusKind::Syncing: return syncing;
    case app::StatusKind::UpToDate: return up_to_date;
    case app::StatusKind::UpdateAvailable: return update_available;
    case app::StatusKind::Error: return error;
    }
    return standby;
}

std::string version_text(const std::optional<std::string>& version)
{
    if (!version) return "\u2014";
    return "v" + *version;
}

void draw_status_card(app::AppState& state)
{
    const i18n::TextTable& texts = i18n::texts_for(state.config.language);
    const app::StatusKind kind = app::status_kind(state);
    const KindLook& look = kind_look(kind);
    const bool update_available = kind == app::StatusKind::UpdateAvailable;
    // Versions come from the manifest and the network: any character may turn up.
    const std::string installed = version_text(github::installed_version_of(state.config));
    const std::string available = version_text(available_version(state));
    theme::require_glyphs(installed);
    theme::require_glyphs(available);

    const float width = ImGui::GetContentRegionAvail().x;
    const float inner_width = width - k_status_card.margin.left - k_status_card.margin.right;
    const bool can_update = app::can_start_update(state);
    bool update_clicked = false;
    bool check_clicked = false;
    // The way back to the version before the last update, offered only while no job runs.
    std::string restore_label;
    if (app::can_start_restore(state)) {
        restore_label = i18n::format_message(texts.msg_restore_action, app::restorable_package(state)->version);
        theme::require_glyphs(restore_label);
    }
    bool restore_clicked = false;
    framed(k_status_card, width, 0.0f, [&] {
        draw_badge(look, texts[look.badge]);
        add_space(16.0f);
        text(Family::UiBold, 30.0f, palette::text, texts[look.headline], inner_width);
        add_space(6.0f);
        // The failure in full: the status line cuts a long one to its width.
        if (kind == app::StatusKind::Error && !state.status_message.empty()) {
            theme::require_glyphs(state.status_message);
            text(Family::Proportional, 13.0f, look.colour, state.status_message, inner_width);
            add_space(6.0f);
        }

        Row versions;
        versions.text(Family::Proportional, 13.0f, palette::secondary_text, texts[TextKey::installed]);
        versions.text(Family::Monospace, 13.0f, palette::text, installed);
        versions.space(8.0f);
        versions.text(Family::Proportional, 13.0f, update_available ? palette::green : palette::secondary_text,
                      theme::glyph(theme::icon::arrow_right));
        versions.space(8.0f);
        versions.text(Family::Proportional, 13.0f, palette::secondary_text, texts[TextKey::available]);
        versions.text(Family::Monospace, 13.0f, update_available ? palette::green : palette::text, available);
        versions.end();
        add_space(24.0f);

        update_clicked = theme::primary_button(texts[TextKey::update], palette::green, palette::white, can_update);
        ImGui::SameLine(0.0f, item_gap(8.0f));
        check_clicked = theme::secondary_button(theme::icon::arrows_clockwise, texts[TextKey::check_for_updates],
                                                !app::is_busy(state));
        if (!restore_label.empty()) {
            ImGui::SameLine(0.0f, item_gap(8.0f));
            restore_clicked = theme::secondary_button(std::nullopt, restore_label, true);
        }
    });
    // Acting after the card keeps this frame's card consistent with itself.
    if (update_clicked) app::start_update(state);
    if (check_clicked) app::start_check(state);
    if (restore_clicked) app::start_restore(state);
}

void draw_versions_card(const app::AppState& state)
{
    const i18n::TextTable& texts = i18n::texts_for(state.config.language);
    const app::StatusKind kind = app::status_kind(state);
    const bool update_available = kind == app::StatusKind::UpdateAvailable;
    const auto installed = github::installed_version_of(state.config);
    const auto available = available_version(state);

    Row title;
    title.text(Family::Proportional, 15.0f, palette::accent, theme::glyph(theme::icon::tag));
    title.space(4.0f);
    title.text(Family::UiBold, 11.0f, palette::secondary_text, upper_case(texts[TextKey::versions], state.config.language));
    title.end();
    add_space(8.0f);

    Row values;
    add_labelled_value(values, texts[TextKey::installed], version_text(installed),
                       installed ? palette::text : palette::dim_text);
    values.space(24.0f);
    const bool settled = update_available || kind == app::StatusKind::UpToDate;
    values.text(Family::Proportional, 22.0f, settled ? palette::green : palette::hovered_border,
                theme::glyph(theme::icon::arrow_right));
    values.space(24.0f);
    const theme::Rgb available_colour =
        !available ? palette::dim_text : (update_available ? palette::green : palette::text);
    add_labelled_value(values, texts[TextKey::available], version_text(available), available_colour);
    values.end();

    // Publisher signatures: which key signed what is installed, or why nothing is checked.
    std::string signature_note;
    theme::Rgb note_colour = palette::secondary_text;
    if (github::built_in_publisher_keys().empty()) {
        signature_note = texts.release_unsigned;
        note_colour = palette::dim_text;
    } else if (state.latest_release && !state.latest_release->signature_url) {
        signature_note = texts.release_signature_missing;
        note_colour = palette::status_text;
    } else if (state.installed_signed_by) {
        signature_note = i18n::format_message(texts.msg_signed_by, *state.installed_signed_by);
    }
    if (!signature_note.empty()) {
        add_space(8.0f);
        theme::require_glyphs(signature_note);
        text(Family::Proportional, 13.0f, note_colour, signature_note, ImGui::GetContentRegionAvail().x);
    }
}

} // namespace ui
