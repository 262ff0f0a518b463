#pragma once

#include <string_view>

namespace installer {

// Whether an archive entry's name is safe to extract under a folder. Names are read as
// Windows paths on every system, so that a package that is safe here is safe there too.
// Refuses (false):
// - an empty name, a name with a control character (NUL, U+0001 to U+001F, DEL) or one
//   of < > ? * | " (which no Windows file name holds), and a name with a ':' anywhere (a
//   drive prefix such as "C:", or an alternate data stream such as "a.js:hidden" on NTFS);
// - a leading separator (which covers "\\host\share", "//host/share" and "\\?\...");
// - a name whose parts, split on both '/' and '\', climb above where it starts: "." and
//   empty parts stay, ".." goes up one, anything else goes down one. So "a/../b.js"
//   passes and "a/../../b.js" does not;
// - a part that Windows would not keep as written: one ending in a dot or a space
//   (other than "." and ".."), and a device name such as "CON", "nul.txt", "com1.js" or
//   "LPT¹" (case does not matter, nor an extension, nor spaces before it).
// Any thread.
[[nodiscard]] bool is_safe_entry_name(std::string_view name);

} // namespace installer
