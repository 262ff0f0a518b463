#include "support/fake_desktop.hpp"

#include <string_view>

namespace test_support {

namespace {

constexpr const char* k_watcher = "org.kde.StatusNotifierWatcher";
constexpr const char* k_watcher_path = "/StatusNotifierWatcher";
constexpr const char* k_notifications = "org.freedesktop.Notifications";
constexpr const char* k_notifications_path = "/org/freedesktop/Notifications";

} // namespace

std::vector<ShownMenuEntry> read_menu_layout(sd_bus_message* reply, std::uint32_t* revision)
{
    std::vector<ShownMenuEntry> entries;
    std::uint32_t got_revision = 0;
    std::int32_t root = 0;
    sd_bus_message_read(reply, "u", &got_revision);
    if (revision != nullptr) *revision = got_revision;
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &root);
    sd_bus_message_skip(reply, "a{sv}");
    sd_bus_message_enter_container(reply, 'a', "v");
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        ShownMenuEntry entry;
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        sd_bus_message_read(reply, "i", &entry.id);
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            const char* value = nullptr;
            sd_bus_message_read(reply, "s", &key);
            sd_bus_message_read(reply, "v", "s", &value);
            if (std::string_view(key) == "label") entry.shown = value;
            if (std::string_view(key) == "type") entry.shown = std::string("[") + value + "]";
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        entries.push_back(entry);
    }
    return entries;
}

struct FakeDesktop::State {
    mutable std::mutex mutex;
    FakeDesktop::Options options;
    bool host = false;
    std::vector<std::string> items;
    std::vector<ReceivedNotification> notifications;
    std::vector<std::uint32_t> layout_updates;
    std::uint32_t next_notification_id = 41;
    sd_bus_slot* watcher_slot = nullptr;
    sd_bus_slot* notifications_slot = nullptr;
    sd_bus_slot* layout_match = nullptr;

    static State& of(void* userdata) { return *static_cast<State*>(userdata); }

    // --- The watcher -------------------------------------------------------------------------

    static int register_item(sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        State& state = of(userdata);
        const char* service = nullptr;
        if (sd_bus_message_read(call, "s", &service) < 0) return -EINVAL;
        {
            const std::lock_guard lock(state.mutex);
            if (state.options.refuse_registration)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "not today");
            state.items.emplace_back(service);
        }
        sd_bus_emit_signal(sd_bus_message_get_bus(call), k_watcher_path, k_watcher, "StatusNotifierItemRegistered",
                           "s", service);
        return sd_bus_reply_method_return(call, "");
    }

    static int register_host(sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(call, "");
    }

    static int get_items(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*)
    {
        State& state = of(userdata);
        const std::lock_guard lock(state.mutex);
        int result = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& item : state.items)
            if (result >= 0) result = sd_bus_message_append(reply, "s", item.c_str());
        return result < 0 ? result : sd_bus_message_close_container(reply);
    }

    static int get_host(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*)
    {
        State& state = of(userdata);
        const std::lock_guard lock(state.mutex);
        return sd_bus_message_append(reply, "b", state.host ? 1 : 0);
    }

    static int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                           sd_bus_error*)
    {
        return sd_bus_message_append(reply, "i", 0);
    }

    static const sd_bus_vtable* watcher_vtable()
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD_WITH_ARGS("RegisterStatusNotifierItem", SD_BUS_ARGS("s", service), SD_BUS_NO_RESULT,
                                    register_item, 0),
            SD_BUS_METHOD_WITH_ARGS("RegisterStatusNotifierHost", SD_BUS_ARGS("s", service), SD_BUS_NO_RESULT,
                                    register_host, 0),
            SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_items, 0, 0),
            SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_host, 0, 0),
            SD_BUS_PROPERTY("ProtocolVersion", "i", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_SIGNAL_WITH_ARGS("StatusNotifierItemRegistered", SD_BUS_ARGS("s", service), 0),
            SD_BUS_SIGNAL_WITH_ARGS("StatusNotifierItemUnregistered", SD_BUS_ARGS("s", service), 0),
            SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
            SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    void publish_watcher(sd_bus* bus)
    {
        sd_bus_add_object_vtable(bus, &watcher_slot, k_watcher_path, k_watcher, watcher_vtable(), this);
        sd_bus_request_name(bus, k_watcher, 0);
    }

    // --- The notification server -------------------------------------------------------------

    static int notify(sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        State& state = of(userdata);
        ReceivedNotification received;
        const char* app_name = nullptr;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        if (sd_bus_message_read(call, "susss", &app_name, &received.replaces_id, &icon, &summary, &body) < 0)
            return -EINVAL;
        received.app_name = app_name;
        received.summary = summary;
        received.body = body;
        const char* text = nullptr;
        sd_bus_message_enter_container(call, 'a', "s");
        while (sd_bus_message_read(call, "s", &text) > 0) received.actions.emplace_back(text);
        sd_bus_message_exit_container(call);
        sd_bus_message_enter_container(call, 'a', "{sv}");
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(call, "s", &key);
            if (std::string_view(key) == "image-data" && sd_bus_message_enter_container(call, 'v', "(iiibiiay)") > 0) {
                std::int32_t stride = 0;
                int alpha = 0;
                std::int32_t bits = 0;
                std::int32_t channels = 0;
                sd_bus_message_enter_container(call, 'r', "iiibiiay");
                sd_bus_message_read(call, "iiibii", &received.image_width, &received.image_height, &stride, &alpha,
                                    &bits, &channels);
                sd_bus_message_skip(call, "ay");
                sd_bus_message_exit_container(call);
                sd_bus_message_exit_container(call);
            } else {
                sd_bus_message_skip(call, "v");
            }
            sd_bus_message_exit_container(call);
        }
        sd_bus_message_exit_container(call);
        sd_bus_message_read(call, "i", &received.expire_timeout);

        std::uint32_t id = 0;
        {
            const std::lock_guard lock(state.mutex);
            if (state.options.refuse_notifications)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "no balloons today");
            id = received.replaces_id != 0 ? received.replaces_id : state.next_notification_id++;
            received.id = id;
            state.notifications.push_back(std::move(received));
        }
        return sd_bus_reply_method_return(call, "u", id);
    }

    static int capabilities(sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(call, "as", 2, "actions", "body");
    }

    static const sd_bus_vtable* notifications_vtable()
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD_WITH_ARGS("Notify",
                                    SD_BUS_ARGS("s", app_name, "u", replaces_id, "s", app_icon, "s", summary, "s",
                                                body, "as", actions, "a{sv}", hints, "i", expire_timeout),
                                    SD_BUS_RESULT("u", id), notify, 0),
            SD_BUS_METHOD_WITH_ARGS("GetCapabilities", SD_BUS_NO_ARGS, SD_BUS_RESULT("as", capabilities),
                                    capabilities, 0),
            SD_BUS_SIGNAL_WITH_ARGS("ActionInvoked", SD_BUS_ARGS("u", id, "s", action_key), 0),
            SD_BUS_SIGNAL_WITH_ARGS("NotificationClosed", SD_BUS_ARGS("u", id, "u", reason), 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    static int on_layout_updated(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        State& state = of(userdata);
        std::uint32_t revision = 0;
        std::int32_t parent = 0;
        if (sd_bus_message_read(signal, "ui", &revision, &parent) < 0) return 0;
        const std::lock_guard lock(state.mutex);
        state.layout_updates.push_back(revision);
        return 0;
    }
};

FakeDesktop::FakeDesktop(BusPeer& peer, Options options) : peer_(peer), state_(std::make_unique<State>())
{
    state_->options = options;
    state_->host = options.host;
    peer_.run([this](sd_bus* bus) {
        State& state = *state_;
        if (state.options.watcher) state.publish_watcher(bus);
        if (state.options.notification_server) {
            sd_bus_add_object_vtable(bus, &state.notifications_slot, k_notifications_path, k_notifications,
                                     State::notifications_vtable(), &state);
            sd_bus_request_name(bus, k_notifications, 0);
        }
        sd_bus_add_match(bus, &state.layout_match,
                         "type='signal',interface='com.canonical.dbusmenu',member='LayoutUpdated'",
                         State::on_layout_updated, &state);
    });
}

FakeDesktop::~FakeDesktop()
{
    peer_.run([this](sd_bus*) {
        sd_bus_slot_unref(state_->watcher_slot);
        sd_bus_slot_unref(state_->notifications_slot);
        sd_bus_slot_unref(state_->layout_match);
    });
}

std::vector<std::string> FakeDesktop::registered_items() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->items;
}

std::vector<ReceivedNotification> FakeDesktop::notifications() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->notifications;
}

std::vector<std::uint32_t> FakeDesktop::layout_updates() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->layout_updates;
}

void FakeDesktop::drop_watcher()
{
    peer_.run([this](sd_bus* bus) {
        sd_bus_release_name(bus, k_watcher);
        state_->watcher_slot = sd_bus_slot_unref(state_->watcher_slot);
        const std::lock_guard lock(state_->mutex);
        state_->items.clear();
    });
}

void FakeDesktop::restore_watcher()
{
    peer_.run([this](sd_bus* bus) { state_->publish_watcher(bus); });
}

void FakeDesktop::set_host(bool present)
{
    {
        const std::lock_guard lock(state_->mutex);
        state_->host = present;
    }
    peer_.run([present](sd_bus* bus) {
        sd_bus_emit_signal(bus, k_watcher_path, k_watcher,
                           present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", "");
    });
}

void FakeDesktop::invoke_action(std::uint32_t id, const std::string& action)
{
    peer_.run([&](sd_bus* bus) {
        sd_bus_emit_signal(bus, k_notifications_path, k_notifications, "ActionInvoked", "us", id, action.c_str());
    });
}

std::shared_ptr<PendingCall> FakeDesktop::call(const std::string& destination, const std::string& path,
                                               const std::string& interface, const std::string& member,
                                               std::function<int(sd_bus_message*)> append,
                                               std::function<void(sd_bus_message*)> read)
{
    struct Call {
        std::shared_ptr<PendingCall> pending = std::make_shared<PendingCall>();
        std::function<void(sd_bus_message*)> read;
    };
    auto* made = new Call{std::make_shared<PendingCall>(), std::move(read)};
    auto pending = made->pending;
    peer_.run([&](sd_bus* bus) {
        sd_bus_message* message = nullptr;
        sd_bus_message_new_method_call(bus, &message, destination.c_str(), path.c_str(), interface.c_str(),
                                       member.c_str());
        if (append) append(message);
        const auto on_reply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
            const std::unique_ptr<Call> owned(static_cast<Call*>(userdata));
            if (const sd_bus_error* error = sd_bus_message_get_error(reply); error != nullptr) {
                owned->pending->error = error->name;
            } else if (owned->read) {
                owned->read(reply);
            }
            owned->pending->done = true;
            return 1;
        };
        sd_bus_call_async(bus, nullptr, message, on_reply, made, 10'000'000);
        sd_bus_message_unref(message);
    });
    return pending;
}

} // namespace test_support
