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
    // A claim that could not be checked, and why (the system's words and the place).
    [[nodiscard]] static InstanceClaim unchecked(std::string reason)
    {
        InstanceClaim claim(-1);
        claim.failure_ = std::move(reason);
        return claim;
    }
    InstanceClaim(InstanceClaim&& other) noexcept : handle_(other.handle_), failure_(std::move(other.failure_))
    {
        other.handle_ = -1;
    }
    InstanceClaim& operator=(InstanceClaim&&) = delete;
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    ~InstanceClaim();

    // Why it could not be checked that no other copy runs; empty when this copy holds the
    // claim.
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    std::intptr_t handle_ = -1;
    std::string failure_;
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
// claim cannot be checked at all (no place to keep it, a lock that cannot be opened or
// taken), an unchecked claim is returned, naming why: the program may run, but must not
// change anything another copy might be changing at the same time.
[[nodiscard]] std::optional<InstanceClaim> claim_single_instance(const InstanceRequest& request);

} // namespace platform
