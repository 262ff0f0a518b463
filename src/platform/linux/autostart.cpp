#include "platform/autostart.hpp"

#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/linux/autostart_entry.hpp"
#include "platform/linux/system_error.hpp"

#include <cerrno>
#include <climits>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace platform {

using i18n::Context;

namespace linux_impl {

namespace {

// Characters that make an Exec argument need quotes (the desktop entry rules' list).
constexpr std::string_view k_needs_quotes = " \t\n\"'\\><~|&;$*?#()`";

bool has_control_character(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// One Exec argument: quoted when it has a reserved character, with ", `, $ and \ escaped
// inside the quotes; "%" doubled, as it would start a field code.
std::string exec_argument(std::string_view argument)
{
    const bool quoted = argument.empty() || argument.find_first_of(k_needs_quotes) != std::string_view::npos;
    std::string out;
    if (quoted) out += '"';
    for (const char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quoted) out += '"';
    return out;
}

// The value as a desktop entry string: a backslash is written as "\\". (Control
// characters, which would need the other escapes, are refused before.)
std::string string_value(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

core::Result<std::filesystem::path> autostart_file(const EnvLookup& env, std::string_view id)
{
    const auto config_home = TRY(xdg_base_dir(env, "XDG_CONFIG_HOME", ".config"));
    return config_home / "autostart" / (std::string(id) + ".desktop");
}

core::Result<std::string> autostart_entry_text(const LoginStart& entry)
{
    const std::string program = entry.program.string();
    if (!entry.program.is_absolute() || has_control_character(program) || has_control_character(entry.name) ||
        has_control_character(entry.argument))
        return core::fail(i18n::context(Context::program_cannot_start_at_login, core::display(entry.program)));

    std::string exec = exec_argument(program);
    if (!entry.argument.empty()) exec += ' ' + exec_argument(entry.argument);
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n";
    text += "Name=" + string_value(entry.name) + "\n";
    text += "Exec=" + string_value(exec) + "\n";
    // Once the program is removed (a package's removal cannot reach the user's home, where
    // this entry lives), the desktop passes over the entry instead of failing to start it.
    text += "TryExec=" + string_value(program) + "\n";
    text += "Icon=" + string_value(entry.id) + "\n";
    text += "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool autostart_entry_active(std::string_view text)
{
    bool in_entry_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry_group) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

} // namespace linux_impl

core::Result<bool> login_start_enabled(const LoginStart& entry)
{
    const auto file = TRY(linux_impl::autostart_file(environment_variable, entry.id));
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        if (error) return core::fail(core::Error(error.message()).with_context(i18n::context(Context::could_not_read, core::display(file))));
        return false;
    }
    const std::string text =
        TRY(core::with_context(read_file(file), i18n::context(Context::could_not_read, core::display(file))));
    return linux_impl::autostart_entry_active(text);
}

core::Result<> set_login_start(const LoginStart& entry, bool enabled)
{
    const auto file = TRY(linux_impl::autostart_file(environment_variable, entry.id));
    if (!enabled) {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error) return core::fail(core::Error(error.message()).with_context(i18n::context(Context::could_not_remove, core::display(file))));
        return {};
    }
    const std::string text = TRY(linux_impl::autostart_entry_text(entry));
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return core::fail(core::Error(error.message()).with_context(i18n::context(Context::could_not_create, core::display(file.parent_path()))));
    return core::with_context(replace_file_contents(file, text), i18n::context(Context::could_not_save, core::display(file)));
}

core::Result<std::filesystem::path> running_program()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return core::fail(core::Error(linux_impl::describe_errno(errno)).with_context(i18n::context(Context::program_not_found)));
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            // A program replaced while it runs (a package upgrade) is named as deleted; the
            // new one stands at the same path.
            constexpr std::string_view k_deleted = " (deleted)";
            if (path.ends_with(k_deleted) && ::access(path.c_str(), F_OK) != 0) path.resize(path.size() - k_deleted.size());
            return std::filesystem::path(path);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform
