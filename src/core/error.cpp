#include "core/error.hpp"

#include <algorithm>

namespace core {

std::string failure_text(const Error& error)
{
    std::vector<std::string_view> taken;
    std::string text;
    for (const std::string& message : error.messages()) {
        if (std::ranges::find(taken, message) != taken.end()) continue;
        if (!taken.empty()) text += ": ";
        text += message;
        taken.push_back(message);
    }
    return text;
}

} // namespace core
