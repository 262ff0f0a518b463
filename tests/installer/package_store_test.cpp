#include "installer/package_store.hpp"

#include "core/path_text.hpp"
#include "installer/update_job.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using installer::KeptPackage;
using test_support::TempDir;

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Writes a package with `content` in `dir` and describes it as installing `version`.
KeptPackage package(const TempDir& dir, const std::string& version, const std::string& content)
{
    test_support::write_file(dir / "downloads" / (version + ".zip"), content);
    return {version, installer::sha256_file(dir / "downloads" / (version + ".zip")).value(), dir / "ext"};
}

TEST(PackageStore, KeepsTheInstalledPackageAndTheOneBeforeItOnly)
{
    TempDir dir;
    const fs::path store = dir / "data" / "packages";
    EXPECT_EQ(installer::load_kept_packages(store), installer::KeptPackages{});

    const KeptPackage v1 = package(dir, "1.0.0", "one");
    const KeptPackage v2 = package(dir, "2.0.0", "two");
    const KeptPackage v3 = package(dir, "3.0.0", "three");
    const auto keep = [&](const KeptPackage& p) {
        return installer::keep_installed_package(store, dir / "downloads" / (p.version + ".zip"), p).value();
    };

    EXPECT_EQ(keep(v1), (installer::KeptPackages{v1, std::nullopt}));
    // The same package again changes nothing.
    EXPECT_EQ(keep(v1), (installer::KeptPackages{v1, std::nullopt}));
    EXPECT_EQ(keep(v2), (installer::KeptPackages{v2, v1}));
    EXPECT_EQ(keep(v3), (installer::KeptPackages{v3, v2}));
    EXPECT_EQ(installer::load_kept_packages(store), (installer::KeptPackages{v3, v2}));
    EXPECT_EQ(names_in(store), (std::set<std::string>{v3.sha256 + ".zip", v2.sha256 + ".zip", "kept.json"}));
    EXPECT_EQ(test_support::read_file(installer::kept_package_file(store, v2)), "two");

    // Reinstalling the kept previous one straight from the store swaps the two.
    EXPECT_EQ(installer::keep_installed_package(store, installer::kept_package_file(store, v2), v2).value(),
              (installer::KeptPackages{v2, v3}));
    EXPECT_EQ(names_in(store), (std::set<std::string>{v3.sha256 + ".zip", v2.sha256 + ".zip", "kept.json"}));

    // Files of the user's own in the folder are none of its business.
    test_support::write_file(store / "readme.txt", "mine");
    (void)keep(v1);
    EXPECT_EQ(names_in(store), (std::set<std::string>{v1.sha256 + ".zip", v2.sha256 + ".zip", "kept.json", "readme.txt"}));
}

TEST(PackageStore, ARecordThatCannotBeTrustedKeepsNothing)
{
    TempDir dir;
    const fs::path store = dir / "packages";
    const KeptPackage v1 = package(dir, "1.0.0", "one");
    ASSERT_TRUE(installer::keep_installed_package(store, dir / "downloads" / "1.0.0.zip", v1));

    struct Case {
        const char* what;
        std::string record;
    };
    const std::string digest = v1.sha256;
    const Case cases[] = {
        {"not JSON", "{"},
        {"a digest that leads elsewhere",
         R"({"current": {"version": "1", "sha256": "../../../../etc/passwd", "target_dir": "/x"}, "previous": null})"},
        {"an upper-case digest names another file",
         R"({"current": {"version": "1", "sha256": ")" + std::string(64, 'A') + R"(", "target_dir": "/x"}, "previous": null})"},
        {"no file under that digest",
         R"({"current": {"version": "1", "sha256": ")" + std::string(64, 'b') + R"(", "target_dir": "/x"}, "previous": null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_file(store / "kept.json", c.record);
        EXPECT_FALSE(installer::load_kept_packages(store).current);
    }
    test_support::write_file(store / "kept.json", R"({"current": {"version": "1.0.0", "sha256": ")" + digest +
                                                      R"(", "target_dir": "/x"}, "previous": null})");
    EXPECT_TRUE(installer::load_kept_packages(store).current);
}

TEST(PackageStore, AFailureToKeepLeavesTheRecordAsItWas)
{
    TempDir dir;
    const fs::path store = dir / "packages";
    const KeptPackage v1 = package(dir, "1.0.0", "one");
    ASSERT_TRUE(installer::keep_installed_package(store, dir / "downloads" / "1.0.0.zip", v1));
    KeptPackage missing = v1;
    missing.sha256 = std::string(64, 'c');
    const auto kept = installer::keep_installed_package(store, dir / "downloads" / "gone.zip", missing);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().outermost(), "nao foi possivel guardar o pacote " + core::display(dir / "downloads" / "gone.zip"));
    EXPECT_EQ(installer::load_kept_packages(store), (installer::KeptPackages{v1, std::nullopt}));
}

} // namespace
