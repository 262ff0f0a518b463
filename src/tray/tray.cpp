#include "tray/tray.hpp"

#include <utility>

namespace tray {

MenuTexts default_menu_texts() { return {"Open", "Check for updates", "Quit"}; }

MenuTexts MenuLabels::read() const
{
    const std::lock_guard lock(mutex_);
    return texts_;
}

bool MenuLabels::replace(const MenuTexts& texts)
{
    const std::lock_guard lock(mutex_);
    if (texts_ == texts) return false;
    texts_ = texts;
    return true;
}

namespace {

void send(const TrayContext& context, TrayCommand command)
{
    context.commands.send(command);
    if (context.window.request_repaint) context.window.request_repaint();
}

} // namespace

void carry_out_entry(const TrayContext& context, MenuEntry entry)
{
    switch (entry) {
    case MenuEntry::Open:
        if (context.window.raise) context.window.raise();
        send(context, TrayCommand::Open);
        break;
    case MenuEntry::CheckForUpdates:
        send(context, TrayCommand::CheckForUpdates);
        break;
    case MenuEntry::Quit:
        if (context.window.quit) context.window.quit();
        break;
    }
}

// What the icon's events reach: they outlive neither the handle nor the icon.
struct TrayHandle::Shared {
    TrayContext context;
    bool balloon_failed = false;
};

core::Result<std::unique_ptr<TrayHandle>> TrayHandle::create(WindowHooks window, std::string tooltip,
                                                             std::span<const unsigned char> icon,
                                                             const CreateIcon& create_icon)
{
    auto [sender, receiver] = core::make_channel<TrayCommand>();
    auto shared = std::make_unique<Shared>(
        Shared{TrayContext{std::move(sender), std::move(window), std::make_shared<MenuLabels>()}});

    // The icon holds no strong reference: the handle owns both and drops the icon first.
    Shared* events_target = shared.get();
    platform::TrayIconEvents events{
        .entry_chosen =
            [events_target](std::size_t entry) {
                if (entry < platform::k_tray_entry_count)
                    carry_out_entry(events_target->context, static_cast<MenuEntry>(entry));
            },
        .menu_texts = [events_target] { return events_target->context.labels->read(); },
        // Without the icon the window must stay within reach.
        .out_of_sight = [events_target] { carry_out_entry(events_target->context, MenuEntry::Open); },
        .balloon_failed = [events_target] { events_target->balloon_failed = true; },
    };
    // The tooltip is the program's name, which is also the main window's title.
    std::string window_title = tooltip;
    auto created =
        TRY(create_icon(platform::TrayIconSpec{std::move(tooltip), icon, std::move(window_title)}, std::move(events)));
    return std::unique_ptr<TrayHandle>(new TrayHandle(std::move(receiver), std::move(shared), std::move(created)));
}

TrayHandle::TrayHandle(core::Receiver<TrayCommand> receiver, std::unique_ptr<Shared> shared,
                       std::unique_ptr<platform::TrayIcon> icon)
    : receiver_(std::move(receiver)), shared_(std::move(shared)), icon_(std::move(icon))
{
}

TrayHandle::~TrayHandle() { icon_.reset(); }

std::optional<TrayCommand> TrayHandle::try_receive()
{
    auto received = receiver_.try_receive();
    if (auto* command = std::get_if<TrayCommand>(&received)) return *command;
    return std::nullopt;
}

void TrayHandle::set_labels(const MenuTexts& texts)
{
    if (shared_->context.labels->replace(texts)) icon_->menu_texts_changed();
}

core::Result<> TrayHandle::show_balloon(const std::string& title, const std::string& body)
{
    return icon_->show_balloon(title, body);
}

bool TrayHandle::take_balloon_failure() { return std::exchange(shared_->balloon_failed, false); }

platform::WaitRequest TrayHandle::wait_request() { return icon_->wait_request(); }

void TrayHandle::dispatch() { icon_->dispatch(); }

} // namespace tray
