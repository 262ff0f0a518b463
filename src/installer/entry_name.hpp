#pragma once

#include <string_view>

namespace installer {

// Whether an archive entry's name is safe to extract under a folder. Refuses (false) an
// empty name, a name with a NUL, a drive prefix ("C:", any ASCII letter), a leading
// separator (which covers "\\host\share", "//host/share" and "\\?\..."), and a name whose
// parts, split on both '/' and '\', climb above where it starts: "." and empty parts stay,
// ".." goes up one, anything else goes down one. So "a/../b.js" passes and "a/../../b.js"
// does not. Any thread.
[[nodiscard]] bool is_safe_entry_name(std::string_view name);

} // namespace installer
