/*
 * Keeps the installed package and the one before it as zip files named by their SHA-256 digest,
 * next to a JSON record saying which is current and which is previous. Storing a package puts its
 * file in place first, then rewrites the record, and only then deletes files the record no longer
 * names. An interruption between these steps can therefore leave surplus files, which the next
 * successful store looks for again. Loading is lenient: an entry that can't be decoded or whose
 * file is gone reads as absent, while storing reports its failures up to the cleanup.
 */
#include "installer/package_store.hpp"

#include "core/json.hpp"
#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <vector>

namespace installer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_record_name = k_kept_record_name;

// The digest names the file, so it must be exactly what sha256_file makes and nothing
// that could lead out of the folder.
bool is_digest(std::string_view text)
{
    // Uppercase hex is refused, so one digest can't appear under two spellings.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing, null or malformed entry gives nullopt, so one bad entry doesn't cost the caller the
// other.
std::optional<KeptPackage> decode_entry(const core::json::Members& top, std::string_view name)
{
    const auto found = top.find(name);
    if (found == nullptr || found->is_null()) return std::nullopt;
    auto entry = top.required_object(name);
    if (!entry) return std::nullopt;
    auto version = entry->required_string("version");
    auto sha256 = entry->required_string("sha256");
    auto target = entry->required_string("target_dir");
    if (!version || !sha256 || !target || !is_digest(*sha256)) return std::nullopt;
    return KeptPackage{std::move(*version), std::move(*sha256), core::path_from_utf8(*target)};
}

core::Result<nlohmann::ordered_json> encode_entry(const std::optional<KeptPackage>& package)
{
    // An absent package is written as an explicit null, which decode_entry reads back as absent.
    if (!package) return nlohmann::ordered_json(nullptr);
    auto target = core::utf8_of(package->target_dir);
    if (!target) return core::fail("path contains invalid UTF-8 characters");
    return nlohmann::ordered_json{{"version", package->version}, {"sha256", package->sha256}, {"target_dir", *target}};
}

core::Result<> save_record(const fs::path& packages_dir, const KeptPackages& kept)
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["current"] = TRY(encode_entry(kept.current));
    document["previous"] = TRY(encode_entry(kept.previous));
    std::string text;
    try {
        // The strict handler makes dump throw on invalid UTF-8, for instance in the version,
        // instead of replacing the bytes.
        text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::type_error&) {
        return core::fail("text contains invalid UTF-8 characters");
    }
    return platform::replace_file_contents(packages_dir / k_record_name, text);
}

bool is_kept_file_name(const std::string& name)
{
    return name.size() == 64 + 4 && name.ends_with(".zip") && is_digest(std::string_view(name).substr(0, 64));
}

} // namespace

fs::path kept_package_file(const fs::path& packages_dir, const KeptPackage& package)
{
    return packages_dir / (package.sha256 + ".zip");
}

KeptPackages load_kept_packages(const fs::path& packages_dir)
{
    auto text = platform::read_file(packages_dir / k_record_name);
    if (!text) return {};
    auto document = core::json::parse(*text);
    if (!document) return {};
    auto top = core::json::Members::of(*document, document->root());
    if (!top) return {};
    KeptPackages kept{decode_entry(*top, "current"), decode_entry(*top, "previous")};
    std::error_code error;
    // Each entry is checked by itself, so previous can be set while current is empty.
    for (std::optional<KeptPackage>* entry : {&kept.current, &kept.previous})
        if (*entry && !fs::is_regular_file(kept_package_file(packages_dir, **entry), error)) entry->reset();
    return kept;
}

core::Result<KeptPackages> keep_installed_package(const fs::path& packages_dir, const fs::path& package_file,
                                                  const KeptPackage& installed)
{
    const std::string context = i18n::context(i18n::Context::package_not_kept, core::display(package_file));
    if (!is_digest(installed.sha256)) return core::fail(core::Error("not a SHA-256 digest").with_context(context));

    std::error_code error;
    fs::create_directories(packages_dir, error);
    if (error) return core::fail(core::Error(error.message()).with_context(context));

    const fs::path target = kept_package_file(packages_dir, installed);
    // The package may already be the kept file, as when a kept one is installed again, and needs
    // no copy then. A target that doesn't exist yet also yields false, so the error value is not
    // examined here.
    if (!fs::equivalent(package_file, target, error)) {
        // Copy beside the final name and rename, so that a crash never leaves a kept file
        // whose content does not match its name.
        const fs::path partial = packages_dir / (installed.sha256 + ".zip.partial");
        TRY(core::with_context(platform::copy_file(package_file, partial), context));
        fs::rename(partial, target, error);
        if (error) {
            (void)platform::remove_file(partial);
            return core::fail(core::Error(error.message()).with_context(context));
        }
    }

    const KeptPackages before = load_kept_packages(packages_dir);
    KeptPackages after{installed, before.previous};
    // With B current and A previous, installing C records C and B; installing B again leaves A as
    // previous; installing A records A and B.
    if (before.current && before.current->sha256 != installed.sha256) after.previous = before.current;
    // Applies when the old current entry was absent and previous already held this digest: one
    // package must not fill both places.
    if (after.previous && after.previous->sha256 == installed.sha256) after.previous.reset();
    TRY(core::with_context(save_record(packages_dir, after), context));

    // Only the two recorded packages stay.
    std::vector<fs::path> stale;
    // Paths are gathered first and deleted after the loop, so the folder isn't changed while it is
    // being iterated. An iteration error just ends the search early.
    for (fs::directory_iterator it(packages_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = core::display(it->path().filename());
        // Dropping the 8 characters of ".partial" leaves the final name to test, so leftovers of
        // interrupted copies count too. Other files, the record among them, are left alone.
        const bool ours = is_kept_file_name(name) || (name.ends_with(".zip.partial") && is_kept_file_name(name.substr(0, name.size() - 8)));
        if (!ours) continue;
        const bool recorded = name == installed.sha256 + ".zip" ||
                              (after.previous && name == after.previous->sha256 + ".zip");
        if (!recorded) stale.push_back(it->path());
    }
    // A failed removal doesn't fail the call, since the record is already saved.
    for (const fs::path& file : stale) (void)platform::remove_file(file);
    return after;
}

} // namespace installer
