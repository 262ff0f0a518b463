#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// One running copy of the program per user.
namespace platform {

// This user's claim on being the one running copy; released when it goes out of scope or
// the process ends, however it ends.
class InstanceClaim {
public:
    explicit InstanceClaim(std::intptr_t handle) : handle_(handle) {}
    InstanceClaim(InstanceClaim&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    InstanceClaim& operator=(InstanceClaim&&) = delete;
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    ~InstanceClaim();

private:
    std::intptr_t handle_ = -1;
};

struct InstanceRequest {
    // Tells the claim apart from other programs'; the same for every copy of this program.
    std::string name;
    // The running copy's window title, by which it is found and brought to the front.
    std::string window_title;
    // Where the claim lives; empty means the system's place (Linux: the user's runtime
    // folder, else the temporary folder; Windows: the session's object names).
    std::filesystem::path folder;
};

// Claims the one running copy for this user. When another copy holds the claim it is asked
// to bring its window to the front and nothing is returned: this copy should end. When the
// claim cannot be checked at all (no place to keep it), an empty claim is returned: the
// program runs unclaimed rather than not at all.
[[nodiscard]] std::optional<InstanceClaim> claim_single_instance(const InstanceRequest& request);

} // namespace platform
