// The notification-area icon on Linux desktops: a StatusNotifierItem with a
// com.canonical.dbusmenu menu, and balloons through org.freedesktop.Notifications, all on
// the session bus.

#include "platform/tray_icon.hpp"

#include "platform/linux/dbus.hpp"
#include "platform/linux/tray_icon_image.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

using namespace linux_impl;
using namespace std::chrono_literals;

constexpr const char* k_item_path = "/StatusNotifierItem";
constexpr const char* k_item_interface = "org.kde.StatusNotifierItem";
constexpr const char* k_menu_path = "/MenuBar";
constexpr const char* k_menu_interface = "com.canonical.dbusmenu";
constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* k_watcher_path = "/StatusNotifierWatcher";
constexpr const char* k_watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* k_notifications_name = "org.freedesktop.Notifications";
constexpr const char* k_notifications_path = "/org/freedesktop/Notifications";
constexpr const char* k_notifications_interface = "org.freedesktop.Notifications";

// Calls made while the icon is created wait this long for the desktop at most.
constexpr auto k_creation_timeout = 5s;
constexpr std::int32_t k_balloon_expiry_ms = 10'000;
// A notification server may be started on demand and take a while.
constexpr std::uint64_t k_balloon_call_timeout_usec = 25'000'000;

// The menu as the desktop sees it: item identifiers, and which entry each one carries out.
struct MenuItem {
    std::int32_t id;
    std::optional<std::size_t> entry; // none: the separator
};
constexpr std::int32_t k_menu_root = 0;
constexpr std::array<MenuItem, 4> k_menu_items{{{1001, 0}, {1002, 1}, {1004, std::nullopt}, {1003, 2}}};

const MenuItem* find_menu_item(std::int32_t id)
{
    const auto found = std::ranges::find(k_menu_items, id, &MenuItem::id);
    return found == k_menu_items.end() ? nullptr : &*found;
}

// "_" marks the mnemonic in menu labels; a literal one is written twice.
std::string menu_label(std::string_view text)
{
    std::string label;
    for (const char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

// A property is wanted when the list is empty (all of them) or names it.
bool wanted(const std::vector<std::string>& names, std::string_view name)
{
    return names.empty() || std::ranges::find(names, name) != names.end();
}

std::vector<std::string> read_strings(sd_bus_message* message)
{
    std::vector<std::string> strings;
    if (sd_bus_message_enter_container(message, 'a', "s") < 0) return strings;
    const char* text = nullptr;
    while (sd_bus_message_read(message, "s", &text) > 0) strings.emplace_back(text);
    sd_bus_message_exit_container(message);
    return strings;
}

class StatusNotifierIcon final : public TrayIcon {
public:
    StatusNotifierIcon(Bus bus, IconImage image, std::string tooltip, TrayIconEvents events)
        : bus_(std::move(bus)), image_(std::move(image)), tooltip_(std::move(tooltip)), events_(std::move(events)),
          service_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1")
    {
    }

    // Publishes the item and its menu, then registers with the watcher and waits for its
    // answer; the error message is the one for the failure.
    core::Result<> publish()
    {
        if (!add_object(k_item_path, k_item_interface, item_vtable(), item_slot_) ||
            !add_object(k_menu_path, k_menu_interface, menu_vtable(), menu_slot_) ||
            sd_bus_request_name(bus_.get(), service_name_.c_str(), 0) < 0 || !watch_desktop())
            return core::fail("could not add tray icon");

        sd_bus_set_method_call_timeout(bus_.get(), std::chrono::microseconds(k_creation_timeout).count());
        if (!host_registered()) return core::fail("could not add tray icon");

        std::optional<bool> registered;
        register_with_watcher(&registered);
        if (!process_until(
                bus_.get(), [&] { return registered.has_value(); }, k_creation_timeout) ||
            !*registered) {
            registration_outcome_ = nullptr;
            return core::fail("could not add tray icon");
        }
        in_sight_ = true;
        return {};
    }

    void menu_texts_changed() override
    {
        ++menu_revision_;
        sd_bus_emit_signal(bus_.get(), k_menu_path, k_menu_interface, "LayoutUpdated", "ui", menu_revision_,
                           k_menu_root);
    }

    core::Result<> show_balloon(std::string_view title, std::string_view body) override
    {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus_.get(), &raw, k_notifications_name, k_notifications_path,
                                           k_notifications_interface, "Notify") < 0)
            return core::fail("could not show notification balloon");
        const Message call(raw);
        const std::string open_label = events_.menu_texts()[0];
        const std::string title_text(title);
        const std::string body_text(body);
        const std::int32_t stride = image_.width * 4;
        // A new balloon replaces ours that may still be on screen.
        const bool built =
            sd_bus_message_append(raw, "susss", tooltip_.c_str(), notification_id_, "", title_text.c_str(),
                                  body_text.c_str()) >= 0 &&
            sd_bus_message_append(raw, "as", 2, "default", open_label.c_str()) >= 0 &&
            sd_bus_message_open_container(raw, 'a', "{sv}") >= 0 &&
            sd_bus_message_open_container(raw, 'e', "sv") >= 0 && sd_bus_message_append(raw, "s", "image-data") >= 0 &&
            sd_bus_message_open_container(raw, 'v', "(iiibiiay)") >= 0 &&
            sd_bus_message_open_container(raw, 'r', "iiibiiay") >= 0 &&
            sd_bus_message_append(raw, "iiibii", image_.width, image_.height, stride, 1, 8, 4) >= 0 &&
            sd_bus_message_append_array(raw, 'y', image_.rgba.data(), image_.rgba.size()) >= 0 &&
            sd_bus_message_close_container(raw) >= 0 && sd_bus_message_close_container(raw) >= 0 &&
            sd_bus_message_close_container(raw) >= 0 && sd_bus_message_close_container(raw) >= 0 &&
            sd_bus_message_append(raw, "i", k_balloon_expiry_ms) >= 0;
        if (!built) return core::fail("could not show notification balloon");

        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_async(bus_.get(), &slot, raw, on_notify_reply, this, k_balloon_call_timeout_usec) < 0)
            return core::fail("could not show notification balloon");
        notify_call_.reset(slot);
        return {};
    }

    WaitRequest wait_request() override { return bus_wait_request(bus_.get()); }

    void dispatch() override
    {
        if (connected_ && !process_pending(bus_.get())) {
            // The session bus went away and the icon with it.
            connected_ = false;
            lose_sight();
        }
    }

private:
    using MethodHandler = int (*)(sd_bus_message*, void*, sd_bus_error*);

    static StatusNotifierIcon& self(void* userdata) { return *static_cast<StatusNotifierIcon*>(userdata); }

    bool add_object(const char* path, const char* interface, const sd_bus_vtable* vtable, Slot& slot)
    {
        sd_bus_slot* raw = nullptr;
        if (sd_bus_add_object_vtable(bus_.get(), &raw, path, interface, vtable, this) < 0) return false;
        slot.reset(raw);
        return true;
    }

    bool add_match(const char* rule, sd_bus_message_handler_t handler, Slot& slot)
    {
        sd_bus_slot* raw = nullptr;
        if (sd_bus_add_match(bus_.get(), &raw, rule, handler, this) < 0) return false;
        slot.reset(raw);
        return true;
    }

    // Follows the watcher, the notification area and clicks on our balloons.
    bool watch_desktop()
    {
        return add_match("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                         "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                         "arg0='org.kde.StatusNotifierWatcher'",
                         on_watcher_owner_changed, watcher_owner_match_) &&
               add_match("type='signal',interface='org.kde.StatusNotifierWatcher',"
                         "member='StatusNotifierHostRegistered'",
                         on_host_registered, host_registered_match_) &&
               add_match("type='signal',interface='org.kde.StatusNotifierWatcher',"
                         "member='StatusNotifierHostUnregistered'",
                         on_host_unregistered, host_unregistered_match_) &&
               add_match("type='signal',interface='org.freedesktop.Notifications',member='ActionInvoked'",
                         on_action_invoked, action_match_);
    }

    // Whether a notification area shows the watcher's items; false also without a watcher.
    bool host_registered()
    {
        BusError error;
        int registered = 0;
        return sd_bus_get_property_trivial(bus_.get(), k_watcher_name, k_watcher_path, k_watcher_interface,
                                           "IsStatusNotifierHostRegistered", error.get(), 'b', &registered) >= 0 &&
               registered != 0;
    }

    // Asks the watcher to show our item; `outcome`, when given, receives whether it agreed.
    void register_with_watcher(std::optional<bool>* outcome)
    {
        registration_outcome_ = outcome;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_method_async(bus_.get(), &slot, k_watcher_name, k_watcher_path, k_watcher_interface,
                                     "RegisterStatusNotifierItem", on_register_reply, this, "s",
                                     service_name_.c_str()) < 0) {
            registration_outcome_ = nullptr;
            if (outcome != nullptr) *outcome = false;
            return;
        }
        register_call_.reset(slot);
    }

    void lose_sight()
    {
        if (!in_sight_) return;
        in_sight_ = false;
        if (events_.out_of_sight) events_.out_of_sight();
    }

    void choose(std::size_t entry)
    {
        if (events_.entry_chosen) events_.entry_chosen(entry);
    }

    // Replies first: carrying out an entry may end the program.
    static int reply_then_choose(sd_bus_message* call, void* userdata, std::size_t entry)
    {
        const int replied = sd_bus_reply_method_return(call, "");
        self(userdata).choose(entry);
        return replied;
    }

    // --- Replies and signals from the desktop ----------------------------------------------

    static int on_register_reply(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        StatusNotifierIcon& icon = self(userdata);
        const bool agreed = sd_bus_message_is_method_error(reply, nullptr) == 0;
        if (icon.registration_outcome_ != nullptr) *icon.registration_outcome_ = agreed;
        icon.registration_outcome_ = nullptr;
        if (agreed) icon.in_sight_ = true;
        icon.register_call_.reset();
        return 1;
    }

    static int on_watcher_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        StatusNotifierIcon& icon = self(userdata);
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
        if (*new_owner == '\0') {
            icon.lose_sight();
        } else {
            // A new watcher knows nothing of us.
            icon.register_with_watcher(nullptr);
        }
        return 0;
    }

    static int on_host_registered(sd_bus_message*, void* userdata, sd_bus_error*)
    {
        self(userdata).register_with_watcher(nullptr);
        return 0;
    }

    static int on_host_unregistered(sd_bus_message*, void* userdata, sd_bus_error*)
    {
        // Another notification area may remain; ask.
        StatusNotifierIcon& icon = self(userdata);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_method_async(icon.bus_.get(), &slot, k_watcher_name, k_watcher_path,
                                     "org.freedesktop.DBus.Properties", "Get", on_host_state, userdata, "ss",
                                     k_watcher_interface, "IsStatusNotifierHostRegistered") >= 0)
            icon.host_query_call_.reset(slot);
        return 0;
    }

    static int on_host_state(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        StatusNotifierIcon& icon = self(userdata);
        int registered = 0;
        const bool known = sd_bus_message_is_method_error(reply, nullptr) == 0 &&
                           sd_bus_message_read(reply, "v", "b", &registered) >= 0;
        if (!known || registered == 0) icon.lose_sight();
        icon.host_query_call_.reset();
        return 1;
    }

    static int on_notify_reply(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        StatusNotifierIcon& icon = self(userdata);
        std::uint32_t id = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) != 0 || sd_bus_message_read(reply, "u", &id) < 0) {
            if (icon.events_.balloon_failed) icon.events_.balloon_failed();
        } else {
            icon.notification_id_ = id;
        }
        icon.notify_call_.reset();
        return 1;
    }

    // The signal goes to every client of the notification server: only ours count.
    static int on_action_invoked(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        StatusNotifierIcon& icon = self(userdata);
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(signal, "us", &id, &action) < 0) return 0;
        if (icon.notification_id_ != 0 && id == icon.notification_id_ && std::string_view(action) == "default")
            icon.choose(0);
        return 0;
    }

    // --- org.kde.StatusNotifierItem --------------------------------------------------------

    static int get_string(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                          void* userdata, sd_bus_error*)
    {
        const StatusNotifierIcon& icon = self(userdata);
        const std::string_view name(property);
        const char* value = "";
        if (name == "Category") value = "ApplicationStatus";
        else if (name == "Id") value = "veltrano-extension-updater";
        else if (name == "Title") value = icon.tooltip_.c_str();
        else if (name == "Status") value = "Active";
        return sd_bus_message_append(reply, "s", value);
    }

    static int append_pixmaps(sd_bus_message* reply, const IconImage* image)
    {
        int result = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (result < 0 || image == nullptr) return result < 0 ? result : sd_bus_message_close_container(reply);
        if ((result = sd_bus_message_open_container(reply, 'r', "iiay")) < 0 ||
            (result = sd_bus_message_append(reply, "ii", image->width, image->height)) < 0 ||
            (result = sd_bus_message_append_array(reply, 'y', image->argb.data(), image->argb.size())) < 0 ||
            (result = sd_bus_message_close_container(reply)) < 0)
            return result;
        return sd_bus_message_close_container(reply);
    }

    static int get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                               void* userdata, sd_bus_error*)
    {
        return append_pixmaps(reply, &self(userdata).image_);
    }

    static int get_no_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                             sd_bus_error*)
    {
        return append_pixmaps(reply, nullptr);
    }

    static int get_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                           sd_bus_error*)
    {
        const StatusNotifierIcon& icon = self(userdata);
        int result = 0;
        if ((result = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss")) < 0 ||
            (result = sd_bus_message_append(reply, "s", "")) < 0 ||
            (result = append_pixmaps(reply, nullptr)) < 0 ||
            (result = sd_bus_message_append(reply, "ss", icon.tooltip_.c_str(), "")) < 0)
            return result;
        return sd_bus_message_close_container(reply);
    }

    static int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                             sd_bus_error*)
    {
        return sd_bus_message_append(reply, "i", 0);
    }

    static int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                sd_bus_error*)
    {
        // A left click opens the window; the menu is for the other button.
        return sd_bus_message_append(reply, "b", 0);
    }

    static int get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                             sd_bus_error*)
    {
        return sd_bus_message_append(reply, "o", k_menu_path);
    }

    // Activate, SecondaryActivate and ContextMenu all open the window; a double click
    // arrives as two activations, which opening allows.
    static int on_activate(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        return reply_then_choose(call, userdata, 0);
    }

    static int on_scroll(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

    static const sd_bus_vtable* item_vtable()
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Category", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Id", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Title", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Status", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconName", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("OverlayIconName", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("AttentionIconName", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("AttentionMovieName", "s", get_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tooltip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Menu", "o", get_menu_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_METHOD_WITH_ARGS("ContextMenu", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT, on_activate,
                                    SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("Activate", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT, on_activate,
                                    SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("SecondaryActivate", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT,
                                    on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("Scroll", SD_BUS_ARGS("i", delta, "s", orientation), SD_BUS_NO_RESULT,
                                    on_scroll, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("NewTitle", "", 0),
            SD_BUS_SIGNAL("NewIcon", "", 0),
            SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
            SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
            SD_BUS_SIGNAL("NewToolTip", "", 0),
            SD_BUS_SIGNAL_WITH_ARGS("NewStatus", SD_BUS_ARGS("s", status), 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    // --- com.canonical.dbusmenu ------------------------------------------------------------

    // One {sv} entry of an item's property map.
    static int append_property(sd_bus_message* reply, const char* name, const char* type, const void* value)
    {
        int result = 0;
        if ((result = sd_bus_message_open_container(reply, 'e', "sv")) < 0 ||
            (result = sd_bus_message_append(reply, "s", name)) < 0 ||
            (result = sd_bus_message_open_container(reply, 'v', type)) < 0 ||
            (result = sd_bus_message_append_basic(reply, type[0], value)) < 0 ||
            (result = sd_bus_message_close_container(reply)) < 0)
            return result;
        return sd_bus_message_close_container(reply);
    }

    int append_item_properties(sd_bus_message* reply, std::int32_t id, const std::vector<std::string>& names,
                               const TrayMenuTexts& texts) const
    {
        int result = sd_bus_message_open_container(reply, 'a', "{sv}");
        if (result < 0) return result;
        if (id == k_menu_root) {
            if (wanted(names, "children-display") &&
                (result = append_property(reply, "children-display", "s", "submenu")) < 0)
                return result;
        } else if (const MenuItem* item = find_menu_item(id); item != nullptr && !item->entry) {
            if (wanted(names, "type") && (result = append_property(reply, "type", "s", "separator")) < 0)
                return result;
        } else if (item != nullptr) {
            const std::string label = menu_label(texts[*item->entry]);
            if (wanted(names, "label") && (result = append_property(reply, "label", "s", label.c_str())) < 0)
                return result;
        }
        return sd_bus_message_close_container(reply);
    }

    // (ia{sv}av): the item, and its children when `depth` allows.
    int append_layout(sd_bus_message* reply, std::int32_t id, std::int32_t depth,
                      const std::vector<std::string>& names, const TrayMenuTexts& texts) const
    {
        int result = 0;
        if ((result = sd_bus_message_open_container(reply, 'r', "ia{sv}av")) < 0 ||
            (result = sd_bus_message_append(reply, "i", id)) < 0 ||
            (result = append_item_properties(reply, id, names, texts)) < 0 ||
            (result = sd_bus_message_open_container(reply, 'a', "v")) < 0)
            return result;
        if (id == k_menu_root && depth != 0) {
            for (const MenuItem& item : k_menu_items) {
                if ((result = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)")) < 0 ||
                    (result = append_layout(reply, item.id, 0, names, texts)) < 0 ||
                    (result = sd_bus_message_close_container(reply)) < 0)
                    return result;
            }
        }
        if ((result = sd_bus_message_close_container(reply)) < 0) return result;
        return sd_bus_message_close_container(reply);
    }

    static bool known_id(std::int32_t id) { return id == k_menu_root || find_menu_item(id) != nullptr; }

    static int unknown_id(sd_bus_error* error)
    {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "no menu item with this id");
    }

    static int on_get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        const StatusNotifierIcon& icon = self(userdata);
        std::int32_t parent = 0;
        std::int32_t depth = 0;
        int result = sd_bus_message_read(call, "ii", &parent, &depth);
        if (result < 0) return result;
        const std::vector<std::string> names = read_strings(call);
        if (!known_id(parent)) return unknown_id(error);

        sd_bus_message* raw = nullptr;
        if ((result = sd_bus_message_new_method_return(call, &raw)) < 0) return result;
        const Message reply(raw);
        if ((result = sd_bus_message_append(raw, "u", icon.menu_revision_)) < 0 ||
            (result = icon.append_layout(raw, parent, depth, names, icon.events_.menu_texts())) < 0)
            return result;
        return sd_bus_send(nullptr, raw, nullptr);
    }

    static int on_get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        const StatusNotifierIcon& icon = self(userdata);
        std::vector<std::int32_t> ids;
        int result = sd_bus_message_enter_container(call, 'a', "i");
        if (result < 0) return result;
        std::int32_t id = 0;
        while ((result = sd_bus_message_read(call, "i", &id)) > 0) ids.push_back(id);
        if (result < 0) return result;
        sd_bus_message_exit_container(call);
        const std::vector<std::string> names = read_strings(call);
        if (ids.empty()) {
            ids.push_back(k_menu_root);
            for (const MenuItem& item : k_menu_items) ids.push_back(item.id);
        }

        sd_bus_message* raw = nullptr;
        if ((result = sd_bus_message_new_method_return(call, &raw)) < 0) return result;
        const Message reply(raw);
        const TrayMenuTexts texts = icon.events_.menu_texts();
        if ((result = sd_bus_message_open_container(raw, 'a', "(ia{sv})")) < 0) return result;
        for (const std::int32_t wanted_id : ids) {
            if (!known_id(wanted_id)) continue;
            if ((result = sd_bus_message_open_container(raw, 'r', "ia{sv}")) < 0 ||
                (result = sd_bus_message_append(raw, "i", wanted_id)) < 0 ||
                (result = icon.append_item_properties(raw, wanted_id, names, texts)) < 0 ||
                (result = sd_bus_message_close_container(raw)) < 0)
                return result;
        }
        if ((result = sd_bus_message_close_container(raw)) < 0) return result;
        return sd_bus_send(nullptr, raw, nullptr);
    }

    static int on_get_property(sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        const StatusNotifierIcon& icon = self(userdata);
        std::int32_t id = 0;
        const char* name = nullptr;
        int result = sd_bus_message_read(call, "is", &id, &name);
        if (result < 0) return result;
        if (!known_id(id)) return unknown_id(error);
        const MenuItem* item = find_menu_item(id);
        const std::string_view property(name);
        if (item != nullptr && item->entry && property == "label")
            return sd_bus_reply_method_return(call, "v", "s",
                                              menu_label(icon.events_.menu_texts()[*item->entry]).c_str());
        if (item != nullptr && !item->entry && property == "type")
            return sd_bus_reply_method_return(call, "v", "s", "separator");
        if (item == nullptr && property == "children-display")
            return sd_bus_reply_method_return(call, "v", "s", "submenu");
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "no such menu item property");
    }

    // A "clicked" event carries out the item's entry; hovering and the rest change nothing.
    std::optional<std::size_t> clicked_entry(std::int32_t id, std::string_view event) const
    {
        const MenuItem* item = find_menu_item(id);
        if (item == nullptr || !item->entry || event != "clicked") return std::nullopt;
        return item->entry;
    }

    static int on_event(sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        std::int32_t id = 0;
        const char* event = nullptr;
        const int result = sd_bus_message_read(call, "is", &id, &event);
        if (result < 0) return result;
        if (!known_id(id)) return unknown_id(error);
        if (const auto entry = self(userdata).clicked_entry(id, event)) return reply_then_choose(call, userdata, *entry);
        return sd_bus_reply_method_return(call, "");
    }

    static int on_event_group(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        std::vector<std::size_t> chosen;
        std::vector<std::int32_t> unknown;
        int result = sd_bus_message_enter_container(call, 'a', "(isvu)");
        if (result < 0) return result;
        while ((result = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
            std::int32_t id = 0;
            const char* event = nullptr;
            if ((result = sd_bus_message_read(call, "is", &id, &event)) < 0 ||
                (result = sd_bus_message_skip(call, "vu")) < 0 || (result = sd_bus_message_exit_container(call)) < 0)
                return result;
            if (!known_id(id)) unknown.push_back(id);
            else if (const auto entry = self(userdata).clicked_entry(id, event)) chosen.push_back(*entry);
        }
        if (result < 0) return result;

        sd_bus_message* raw = nullptr;
        if ((result = sd_bus_message_new_method_return(call, &raw)) < 0) return result;
        const Message reply(raw);
        if ((result = sd_bus_message_append_array(raw, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t))) <
                0 ||
            (result = sd_bus_send(nullptr, raw, nullptr)) < 0)
            return result;
        for (const std::size_t entry : chosen) self(userdata).choose(entry);
        return result;
    }

    static int on_about_to_show(sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(call, "b", 0);
    }

    static int on_about_to_show_group(sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(call, "aiai", 0, 0);
    }

    static int get_menu_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                sd_bus_error*)
    {
        return sd_bus_message_append(reply, "u", 3U);
    }

    static int get_menu_string(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                               void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "s", std::string_view(property) == "TextDirection" ? "ltr" : "normal");
    }

    static int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                   sd_bus_error*)
    {
        return sd_bus_message_append(reply, "as", 0);
    }

    static const sd_bus_vtable* menu_vtable()
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Version", "u", get_menu_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("TextDirection", "s", get_menu_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Status", "s", get_menu_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_METHOD_WITH_ARGS("GetLayout", SD_BUS_ARGS("i", parent_id, "i", recursion_depth, "as", property_names),
                                    SD_BUS_RESULT("u", revision, "(ia{sv}av)", layout), on_get_layout,
                                    SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("GetGroupProperties", SD_BUS_ARGS("ai", ids, "as", property_names),
                                    SD_BUS_RESULT("a(ia{sv})", properties), on_get_group_properties,
                                    SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("GetProperty", SD_BUS_ARGS("i", id, "s", name), SD_BUS_RESULT("v", value),
                                    on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("Event", SD_BUS_ARGS("i", id, "s", event_id, "v", data, "u", timestamp),
                                    SD_BUS_NO_RESULT, on_event, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("EventGroup", SD_BUS_ARGS("a(isvu)", events), SD_BUS_RESULT("ai", id_errors),
                                    on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("AboutToShow", SD_BUS_ARGS("i", id), SD_BUS_RESULT("b", need_update),
                                    on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_ARGS("AboutToShowGroup", SD_BUS_ARGS("ai", ids),
                                    SD_BUS_RESULT("ai", updates_needed, "ai", id_errors), on_about_to_show_group,
                                    SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL_WITH_ARGS("ItemsPropertiesUpdated",
                                    SD_BUS_ARGS("a(ia{sv})", updated_props, "a(ias)", removed_props), 0),
            SD_BUS_SIGNAL_WITH_ARGS("LayoutUpdated", SD_BUS_ARGS("u", revision, "i", parent), 0),
            SD_BUS_SIGNAL_WITH_ARGS("ItemActivationRequested", SD_BUS_ARGS("i", id, "u", timestamp), 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    Bus bus_;
    IconImage image_;
    std::string tooltip_;
    TrayIconEvents events_;
    std::string service_name_;
    Slot item_slot_;
    Slot menu_slot_;
    Slot watcher_owner_match_;
    Slot host_registered_match_;
    Slot host_unregistered_match_;
    Slot action_match_;
    Slot register_call_;
    Slot host_query_call_;
    Slot notify_call_;
    std::optional<bool>* registration_outcome_ = nullptr;
    std::uint32_t menu_revision_ = 1;
    std::uint32_t notification_id_ = 0;
    bool in_sight_ = false;
    bool connected_ = true;
};

} // namespace

core::Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayIconSpec& spec, TrayIconEvents events)
{
    auto bus = open_session_bus();
    if (!bus) return core::fail("could not create tray window");
    auto image = decode_icon(spec.png);
    if (!image) return core::fail("could not create tray icon");
    auto icon = std::make_unique<StatusNotifierIcon>(std::move(*bus), std::move(*image), spec.tooltip, std::move(events));
    TRY(icon->publish());
    return std::unique_ptr<TrayIcon>(std::move(icon));
}

} // namespace platform
