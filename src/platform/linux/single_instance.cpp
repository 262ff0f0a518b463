#include "platform/single_instance.hpp"

#include "platform/files.hpp"
#include "platform/linux/dbus.hpp"
#include "platform/linux/system_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace platform {

namespace {

std::filesystem::path claim_folder(const InstanceRequest& request)
{
    if (!request.folder.empty()) return request.folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') return runtime;
    return temporary_directory();
}

// The running copy shows its window when its notification-area icon is activated; without
// an icon there is nothing to ask.
void raise_running_copy(const std::string& pid)
{
    if (pid.empty()) return;
    auto bus = linux_impl::open_session_bus();
    if (!bus) return;
    const std::string service = "org.kde.StatusNotifierItem-" + pid + "-1";
    linux_impl::BusError error;
    sd_bus_message* reply = nullptr;
    sd_bus_call_method(bus->get(), service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       error.get(), &reply, "ii", 0, 0);
    sd_bus_message_unref(reply);
}

} // namespace

InstanceClaim::~InstanceClaim()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<InstanceClaim> claim_single_instance(const InstanceRequest& request)
{
    // The user id is in the name, as the temporary folder may be shared between users.
    const std::filesystem::path file =
        claim_folder(request) / (request.name + "-" + std::to_string(::getuid()) + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return InstanceClaim::unchecked(linux_impl::describe_errno(errno) + " (" + file.string() + ")");
    // The lock goes with the descriptor, also when the process is killed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return InstanceClaim::unchecked(linux_impl::describe_errno(error) + " (" + file.string() + ")");
        }
        char buffer[32] = {};
        const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        std::string pid(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        while (!pid.empty() && (pid.back() < '0' || pid.back() > '9')) pid.pop_back();
        raise_running_copy(pid);
        return std::nullopt;
    }
    // Tells a later copy whom to ask to come to the front.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)linux_impl::write_all(fd, pid);
    return InstanceClaim(fd);
}

} // namespace platform
