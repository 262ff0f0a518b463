#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace app {

// Small strings the views keep between runs, by key (a section's open state, for
// instance). The window shell fills it before the first frame and saves it after a frame
// that changed it; a run without per-user folders starts empty and keeps nothing. Main
// thread only.
class UiMemory {
public:
    using Entries = std::map<std::string, std::string, std::less<>>;

    UiMemory() = default;
    explicit UiMemory(Entries entries) : entries_(std::move(entries)) {}

    [[nodiscard]] std::optional<std::string> get(std::string_view key) const
    {
        const auto found = entries_.find(key);
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }

    void set(std::string_view key, std::string value)
    {
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            entries_.emplace(std::string(key), std::move(value));
        } else {
            if (found->second == value) return;
            found->second = std::move(value);
        }
        changed_ = true;
    }

    // A yes/no kept as "1" or "0"; `fallback` when absent or anything else.
    [[nodiscard]] bool get_flag(std::string_view key, bool fallback) const
    {
        const auto value = get(key);
        if (value == "1") return true;
        if (value == "0") return false;
        return fallback;
    }
    void set_flag(std::string_view key, bool value) { set(key, value ? "1" : "0"); }

    [[nodiscard]] const Entries& entries() const { return entries_; }

    // True once after set() changed a value; the shell then saves.
    [[nodiscard]] bool take_changed() { return std::exchange(changed_, false); }

private:
    Entries entries_;
    bool changed_ = false;
};

} // namespace app
