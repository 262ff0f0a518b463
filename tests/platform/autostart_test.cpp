#include "platform/autostart.hpp"

#include "platform/files.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include "support/temp_dir.hpp"

#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::LoginStart;

#ifndef _WIN32
// Points $XDG_CONFIG_HOME at a fresh folder for the test's lifetime.
class ScopedConfigHome {
public:
    ScopedConfigHome()
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;
    ~ScopedConfigHome()
    {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

private:
    test_support::TempDir dir_;
    std::optional<std::string> old_;
};
#endif

// An entry of the test's own, so that a real one of the program is never touched (under
// wine this writes to the test prefix's HKEY_CURRENT_USER).
LoginStart test_entry()
{
    auto program = platform::running_program();
    EXPECT_TRUE(program) << (program ? "" : core::failure_text(program.error()));
    const std::string unique = std::to_string(platform::process_id());
    return LoginStart{.id = "org.example.VeuAutostartTest" + unique,
                      .name = "Veltrano autostart test " + unique,
                      .program = program.value_or("/nowhere"),
                      .argument = "--hidden"};
}

TEST(RunningProgram, IsThisTestBinary)
{
    const auto program = platform::running_program();
    ASSERT_TRUE(program) << core::failure_text(program.error());
    EXPECT_TRUE(program->is_absolute());
    EXPECT_EQ(program->stem(), "veu_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(*program));
}

// The switch's whole life: off, on, on again (rewritten), off, off again (nothing to do),
// each state read back from the system.
TEST(LoginStart, TurnsOnAndOffAndReadsTheSystemEachTime)
{
#ifndef _WIN32
    const ScopedConfigHome home;
#endif
    const LoginStart entry = test_entry();
    struct Step {
        std::optional<bool> set; // nothing: only read
        bool expected;
    };
    const Step steps[] = {{std::nullopt, false}, {true, true}, {true, true}, {false, false}, {false, false}};
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.set) {
            const auto written = platform::set_login_start(entry, *step.set);
            ASSERT_TRUE(written) << core::failure_text(written.error());
        }
        const auto enabled = platform::login_start_enabled(entry);
        ASSERT_TRUE(enabled) << core::failure_text(enabled.error());
        EXPECT_EQ(*enabled, step.expected);
    }
#ifndef _WIN32
    // Only the entry's file was ever in the autostart folder, and it is gone.
    EXPECT_TRUE(std::filesystem::is_empty(home.path() / "autostart"));
#endif
}

#ifdef _WIN32
// The value is the one the installer writes for its own option: the program in quotes,
// then the argument, so that either can turn off what the other turned on.
TEST(LoginStart, RunValueHoldsTheQuotedProgramAndItsArgument)
{
    const LoginStart entry = test_entry();
    ASSERT_TRUE(platform::set_login_start(entry, true));
    const std::wstring name(entry.name.begin(), entry.name.end());
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                          name.c_str(), RRF_RT_REG_SZ, nullptr, data, &size);
    EXPECT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(data), L"\"" + entry.program.wstring() + L"\" --hidden");
    ASSERT_TRUE(platform::set_login_start(entry, false));
}
#endif

TEST(LoginStart, RefusesARelativeProgram)
{
#ifndef _WIN32
    const ScopedConfigHome home;
#endif
    LoginStart entry = test_entry();
    entry.program = "relative/veltrano-extension-updater";
    const auto written = platform::set_login_start(entry, true);
    ASSERT_FALSE(written);
    EXPECT_NE(core::failure_text(written.error()).find("relative"), std::string::npos);
    const auto enabled = platform::login_start_enabled(entry);
    ASSERT_TRUE(enabled);
    EXPECT_FALSE(*enabled);
}

} // namespace
