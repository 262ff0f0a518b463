// The desktop's side of the notification area for scripts that drive the real program: a
// StatusNotifierWatcher with a host and a notification server on the session bus, plus the
// few X requests a window manager would make. Reads one command per line and answers each
// with one line:
//
//   wait-item               "item <service>" once an icon registered
//   menu                    "menu <label>|<label>|..." from the icon's menu
//   click <position>        clicks the menu's entry at 0-based <position>: "ok"
//   activate                a left click on the icon: "ok"
//   wait-layout-update      "layout-updated" once a menu announced new texts
//   wait-notification       "notification <summary>|<body>" once a balloon arrived
//   click-balloon           clicks the last balloon: "ok"
//   close-window <xid>      asks the window to close, as a window manager does: "ok"
//   time-open <xid>         clicks "Open" and measures until the window is mapped:
//                           "open-ms <milliseconds>"
//
// Failures answer "error <reason>". The program ends at the end of its input.

#include "support/fake_desktop.hpp"
#include "support/session_bus.hpp"

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::FakeDesktop;

// Turns each command line into calls on the desktop side and one answer line. A D-Bus command
// needs service_, which wait_item() fills in, so wait-item has to come before the commands that
// use the icon or its menu.
class Driver {
public:
    // Default options give a working desktop: watcher, host and notification server present,
    // nothing refused.
    Driver() : desktop_(peer_, FakeDesktop::Options{}) {}

    // Splits the line at blanks and picks the method by its first word. Words beyond those a
    // command reads are ignored.
    std::string handle(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "wait-item") return wait_item();
        if (command == "menu") return menu_text();
        if (command == "click") {
            // A bare "click" leaves this at 0, which is the first entry.
            std::size_t position = 0;
            words >> position;
            return click(position);
        }
        if (command == "activate") return activate();
        if (command == "wait-layout-update") return wait_layout_update();
        if (command == "wait-notification") return wait_notification();
        if (command == "click-balloon") return click_balloon();
        if (command == "close-window") {
            unsigned long window = 0;
            // Window ids are read as hexadecimal, with or without a leading 0x: "0x1f" and "1f"
            // both give 31.
            words >> std::hex >> window;
            return close_window(window);
        }
        if (command == "time-open") {
            unsigned long window = 0;
            words >> std::hex >> window;
            return time_open(window);
        }
        return "error unknown command";
    }

private:
    // Sleeps 1 ms between checks on this thread, which is enough because the peer's own thread
    // does the bus work. Returns false once wait_until's default time limit has passed.
    static bool wait_for(const std::function<bool()>& done)
    {
        return test_support::wait_until(done, [] { std::this_thread::sleep_for(1ms); });
    }

    std::string wait_item()
    {
        if (!wait_for([&] { return !desktop_.registered_items().empty(); })) return "error no icon registered";
        // The first registered item becomes the target of the later calls. Running wait-item again
        // picks it afresh, for instance after the program was restarted.
        service_ = desktop_.registered_items().front();
        return "item " + service_;
    }

    // Makes the asynchronous FakeDesktop::call look synchronous. `append` and `read` run on the
    // peer's thread, so this one waits for `done` before the caller looks at what `read` stored or
    // at the error.
    std::shared_ptr<test_support::PendingCall> call(const std::string& path, const std::string& interface,
                                                    const std::string& member,
                                                    std::function<int(sd_bus_message*)> append,
                                                    std::function<void(sd_bus_message*)> read = {})
    {
        auto pending = desktop_.call(service_, path, interface, member, std::move(append), std::move(read));
        wait_for([&] { return pending->done.load(); });
        return pending;
    }

    std::vector<test_support::ShownMenuEntry> menu()
    {
        std::vector<test_support::ShownMenuEntry> entries;
        // The arguments ask for the children of entry 0, the root, to unlimited depth (-1), with
        // an empty list of property names, which means all properties.
        call(
            "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0); },
            [&](sd_bus_message* reply) { entries = test_support::read_menu_layout(reply); });
        return entries;
    }

    // Joins the labels with "|" between them only: Open, a separator and Quit give "menu
    // Open|[separator]|Quit". An empty menu gives "menu " alone.
    std::string menu_text()
    {
        std::string text = "menu ";
        const auto entries = menu();
        for (std::size_t at = 0; at < entries.size(); ++at) text += (at == 0 ? "" : "|") + entries[at].shown;
        return text;
    }

    std::shared_ptr<test_support::PendingCall> send_click(std::int32_t id)
    {
        // The signature is the entry's id, the event's name, a variant holding the integer 0 as
        // unused data, and a timestamp of 0.
        return call("/MenuBar", "com.canonical.dbusmenu", "Event", [id](sd_bus_message* m) {
            return sd_bus_message_append(m, "isvu", id, "clicked", "i", 0, 0U);
        });
    }

    // Fetches the menu anew so that the position is looked up in the current layout. Separators
    // count as positions: in Open|[separator]|Quit, position 2 is Quit.
    std::string click(std::size_t position)
    {
        const auto entries = menu();
        if (position >= entries.size()) return "error no such entry";
        // The event carries the entry's id, which need not equal its position.
        const auto pending = send_click(entries[position].id);
        return pending->error.empty() ? "ok" : "error " + pending->error;
    }

    std::string activate()
    {
        // The two integers are the screen position of the click.
        const auto pending = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                  [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); });
        return pending->error.empty() ? "ok" : "error " + pending->error;
    }

    // Compares the number of signals received with the number already reported, so a signal that
    // came before the command still counts. With 2 reported and 5 received it answers at once and
    // marks all 5 as reported; the next call then waits for a sixth.
    std::string wait_layout_update()
    {
        const std::size_t seen = layout_updates_seen_;
        if (!wait_for([&] { return desktop_.layout_updates().size() > seen; })) return "error no layout update";
        layout_updates_seen_ = desktop_.layout_updates().size();
        return "layout-updated";
    }

    std::string wait_notification()
    {
        // A balloon that arrived before the command satisfies the wait too, and the newest one is
        // reported.
        if (!wait_for([&] { return !desktop_.notifications().empty(); })) return "error no notification";
        const auto last = desktop_.notifications().back();
        return "notification " + last.summary + "|" + last.body;
    }

    std::string click_balloon()
    {
        const auto notifications = desktop_.notifications();
        if (notifications.empty()) return "error no notification";
        // "default" is the action that the notification protocol uses for a click on the balloon
        // itself.
        desktop_.invoke_action(notifications.back().id, "default");
        return "ok";
    }

    Display* display()
    {
        // Opened at first use, so scripts that only use the bus need no X server. A failed attempt
        // leaves the pointer null and the next command tries again.
        if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
        return display_;
    }

    // Sends the WM_DELETE_WINDOW message of the WM_PROTOCOLS convention, which leaves the program
    // to decide what closing means. "ok" says that the request was sent, not that the window is
    // gone.
    std::string close_window(unsigned long window)
    {
        Display* x = display();
        if (x == nullptr) return "error no display";
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window.
        XSendEvent(x, window, False, NoEventMask, &event);
        // Xlib buffers requests, and nothing after this line would push the event out.
        XFlush(x);
        return "ok";
    }

    std::string time_open(unsigned long window)
    {
        Display* x = display();
        if (x == nullptr) return "error no display";
        // Fetched before the clock starts, so the GetLayout round trip is not part of the measured
        // time.
        const auto entries = menu();
        if (entries.empty()) return "error no menu";
        XSelectInput(x, window, StructureNotifyMask);
        // Waits until the server has taken the event selection. Without it the window could be
        // mapped before the selection counts, and the MapNotify would be missed.
        XSync(x, False);
        const auto start = std::chrono::steady_clock::now();
        // Calls the desktop directly instead of send_click(), which would wait for the reply in 1
        // ms sleeps before this thread could look for the MapNotify.
        const auto pending = desktop_.call(service_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                           [id = entries[0].id](sd_bus_message* m) {
                                               return sd_bus_message_append(m, "isvu", id, "clicked", "i", 0, 0U);
                                           },
                                           {});
        const auto deadline = start + 20s;
        for (;;) {
            // Empties Xlib's own queue before polling: events already read from the socket sit
            // there, and poll() would not report them.
            while (XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
                if (event.type == MapNotify && event.xmap.window == window) {
                    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                    XSelectInput(x, window, NoEventMask);
                    char text[64];
                    std::snprintf(text, sizeof text, "open-ms %.3f", took.count());
                    return text;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return "error the window was not mapped";
            // Wakes at the first X traffic, or after 100 ms at the latest so that the deadline is
            // checked again.
            pollfd watched{ConnectionNumber(x), POLLIN, 0};
            ::poll(&watched, 1, 100);
        }
    }

    // Declared before desktop_, which is constructed with a reference to it and must be destroyed
    // first.
    test_support::BusPeer peer_;
    FakeDesktop desktop_;
    std::string service_;
    // How many LayoutUpdated signals earlier wait-layout-update commands have accounted for.
    std::size_t layout_updates_seen_ = 0;
    Display* display_ = nullptr;
};

} // namespace

int main()
{
    Driver driver;
    // Printed once the driver is built, so a script can wait for it before starting the program.
    // std::endl flushes here and after each answer; through a pipe the text would otherwise stay
    // in the buffer while the script waits.
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) std::cout << driver.handle(line) << std::endl;
    return 0;
}
