#include "i18n/failure_contexts.hpp"
#include "i18n/text_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using i18n::Context;
using i18n::ErrorKind;
using i18n::Language;
using i18n::TextKey;

TEST(Languages, CodesAndNamesAreFixed)
{
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"en", "English"}, {"pt-br", "Português (Brasil)"}, {"es", "Español"}, {"ja", "日本語"},
        {"tr", "Türkçe"},  {"zh", "中文"},                  {"fr", "Français"},
    };
    for (std::size_t i = 0; i < i18n::k_languages.size(); ++i) {
        const Language language = i18n::k_languages[i];
        EXPECT_EQ(i18n::code(language), expected[i].first);
        EXPECT_EQ(i18n::display_name(language), expected[i].second);
        EXPECT_EQ(i18n::language_from_code(expected[i].first), language);
    }
    for (const char* wrong : {"pt-BR", "EN", "de", "", " en", "pt_br"})
        EXPECT_EQ(i18n::language_from_code(wrong), std::nullopt) << wrong;
}

TEST(TextTables, EveryLanguageHasEveryTextAndOnePlaceholderPerTemplate)
{
    for (const Language language : i18n::k_languages) {
        SCOPED_TRACE(i18n::code(language));
        const i18n::TextTable& table = i18n::texts_for(language);
        for (std::size_t slot = 0; slot < i18n::k_text_slots; ++slot) {
            const bool unassigned = slot == 21 || slot == 23;
            EXPECT_EQ(table.texts[slot].empty(), unassigned) << "slot " << slot;
        }
        for (const std::string_view message_template :
             {table.msg_updated_to, table.msg_backup_suffix, table.msg_warnings_suffix,
              table.msg_updating_to, table.msg_downloading_asset, table.msg_downloading_percent,
              table.msg_downloading_kb, table.msg_already_latest, table.msg_version_available,
              table.msg_balloon, table.msg_error, table.msg_save_failed,
              table.msg_new_permissions_suffix, table.msg_restore_action, table.msg_restoring_to,
              table.msg_restored_to, table.msg_next_check_suffix}) {
            const auto first = message_template.find("{}");
            ASSERT_NE(first, std::string_view::npos) << message_template;
            EXPECT_EQ(message_template.find("{}", first + 1), std::string_view::npos);
        }
        EXPECT_FALSE(table.interrupted_update_undone.empty());
        EXPECT_FALSE(table.open_backup_folder.empty());
    }
}

TEST(TextTables, SpotChecksOfTranscription)
{
    // Texts whose punctuation or accents are easy to get wrong.
    EXPECT_EQ(i18n::texts_for(Language::En)[TextKey::ready], "Ready.");
    EXPECT_EQ(i18n::texts_for(Language::Ja)[TextKey::ready], "準備完了。");
    EXPECT_EQ(i18n::texts_for(Language::Zh)[TextKey::confirm_title], "要下载扩展吗？");
    EXPECT_EQ(i18n::texts_for(Language::Es)[TextKey::confirm_title], "¿Descargar extensión?");
    EXPECT_EQ(i18n::texts_for(Language::Fr)[TextKey::badge_updated], "À JOUR");
    EXPECT_EQ(i18n::texts_for(Language::Tr)[TextKey::stage_validating], "İndirme doğrulanıyor...");
    EXPECT_EQ(i18n::texts_for(Language::PtBr)[TextKey::stage_updating_folder], "Atualizando pasta...");
    EXPECT_EQ(i18n::texts_for(Language::Fr).msg_downloading_kb, "Téléchargement... {} Ko");
    EXPECT_EQ(i18n::texts_for(Language::Zh).msg_backup_suffix, " 备份：{}");
}

TEST(Messages, FormatReplacesThePlaceholderOnce)
{
    EXPECT_EQ(i18n::format_message("Version {} is available.", "2.0.0"), "Version 2.0.0 is available.");
    // A value that itself looks like a placeholder is not expanded again.
    EXPECT_EQ(i18n::format_message("Error: {}", "{} and {}"), "Error: {} and {}");
    EXPECT_EQ(i18n::format_message("no placeholder", "x"), "no placeholder");
}

TEST(Messages, FailureIsShownThroughTheLanguagesErrorTemplate)
{
    const std::string failure = "falha ao consultar o GitHub: error sending request";
    const std::pair<Language, std::string> expected[] = {
        {Language::En, "Error: failed to query GitHub: error sending request"},
        {Language::PtBr, "Erro: falha ao consultar o GitHub: error sending request"},
        {Language::Es, "Error: no se pudo consultar GitHub: error sending request"},
        {Language::Ja, "エラー: GitHub への問い合わせに失敗しました: error sending request"},
        {Language::Zh, "错误：查询 GitHub 失败: error sending request"},
        {Language::Fr, "Erreur : échec de la consultation de GitHub: error sending request"},
    };
    for (const auto& [language, text] : expected) {
        SCOPED_TRACE(i18n::code(language));
        EXPECT_EQ(i18n::format_message(i18n::texts_for(language).msg_error,
                                       i18n::localize_error(failure, language)),
                  text);
    }
}

TEST(Messages, FinishedUpdateInTurkish)
{
    const i18n::TextTable& tr = i18n::texts_for(Language::Tr);
    const std::string status = i18n::format_message(tr.msg_updated_to, "2.0.0") +
                               i18n::format_message(tr.msg_backup_suffix, "/b/backup-1-2") +
                               i18n::format_message(tr.msg_warnings_suffix, "w1; w2");
    EXPECT_EQ(status, "2.0.0 sürümüne güncellendi. Gerekirse eklentiyi yeniden yükleyin. Yedek: "
                      "/b/backup-1-2 Uyarılar: w1; w2");
}

TEST(LocalizeError, ReplacesEveryKindWhereverItOccurs)
{
    struct Case {
        std::string failure;
        Language language;
        std::string shown;
    };
    const Case cases[] = {
        {"falha ao consultar o GitHub: error sending request", Language::En,
         "failed to query GitHub: error sending request"},
        {"falha ao consultar o GitHub: error sending request", Language::PtBr,
         "falha ao consultar o GitHub: error sending request"},
        {"asset nao encontrado: extension.zip", Language::Fr, "asset introuvable: extension.zip"},
        // Every occurrence, and several kinds in one text.
        {"falha ao baixar a extensao: download respondeu com erro: download respondeu com erro",
         Language::En,
         "failed to download the extension: download returned an error: download returned an error"},
        {"versao semver invalida: latest: unexpected character 'l' while parsing major version number",
         Language::Tr,
         "geçersiz semver sürümü: latest: unexpected character 'l' while parsing major version number"},
        {"mais de um asset .zip encontrado; configure GITHUB_ASSET_NAME", Language::Ja,
         "複数の .zip アセットが見つかりました。GITHUB_ASSET_NAME を設定してください"},
        {"nao foi possivel localizar diretorios do usuario", Language::En,
         "could not locate user directories"},
        {"", Language::Es, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(i18n::localize_error(c.failure, c.language), c.shown);
    }
}

TEST(LocalizeError, LeavesTheSystemsOwnTextsAlone)
{
    const std::string failure = "HTTP 500 Internal Server Error (https://example.test/x): Connection reset by peer";
    for (const Language language : i18n::k_languages)
        EXPECT_EQ(i18n::localize_error(failure, language), failure) << i18n::code(language);
}

// `pattern` with its "{}"s filled by `values` in order.
std::string filled(std::string_view pattern, const std::vector<std::string>& values)
{
    std::string out;
    std::size_t next = 0;
    for (auto at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}")) {
        out.append(pattern.substr(0, at));
        out.append(next < values.size() ? values[next++] : "?");
        pattern.remove_prefix(at + 2);
    }
    return out + std::string(pattern);
}

TEST(LocalizeError, EveryContextInEveryLanguageKeepsItsValuesAndTheCause)
{
    // Values as the program puts them there: paths with spaces and accents, relative paths.
    const std::vector<std::string> values = {"/home/ana/Área de trabalho/ext ensão/a.js", "js/b c.js",
                                             "C:\\Users\\Ana\\ext\\c.js"};
    const std::string cause = "Permission denied";
    for (const i18n::detail::FailureContextTexts& context : i18n::failure_contexts()) {
        SCOPED_TRACE(context.base);
        // Raised by name, as the program raises it.
        const std::string raised = i18n::detail::fill_context(context.id, {values[0], values[1], values[2]});
        EXPECT_EQ(raised, filled(context.base, values));
        const std::string failure = raised + ": " + cause;
        for (const Language language : i18n::k_languages) {
            SCOPED_TRACE(i18n::code(language));
            const std::string_view translation = context.by_language[i18n::index_of(language)];
            ASSERT_EQ(std::ranges::count(translation, '{'), std::ranges::count(context.base, '{'));
            const std::string shown = i18n::localize_error(failure, language);
            EXPECT_EQ(shown, filled(translation, values) + ": " + cause);
            if (language != Language::PtBr) {
                EXPECT_NE(translation, context.base);
            }
        }
        EXPECT_EQ(context.by_language[i18n::index_of(Language::PtBr)], context.base);
    }
}

TEST(LocalizeError, TranslatesAWholeChainOfContexts)
{
    struct Case {
        std::string failure;
        Language language;
        std::string shown;
    };
    const Case cases[] = {
        {"sha256 do download nao confere", Language::En, "the download's SHA-256 does not match"},
        {"falha ao copiar /tmp/.tmpA1/unzipped/a.js para /home/ana/ext/a.js: Permission denied",
         Language::Ja, "/tmp/.tmpA1/unzipped/a.js を /home/ana/ext/a.js にコピーできませんでした: Permission denied"},
        {"destino nao e uma pasta: /home/ana/ext", Language::Fr,
         "la destination n'est pas un dossier : /home/ana/ext"},
        // A failed rollback joins two messages into one.
        {"falha ao copiar /s/a.js para /d/a.js; rollback falhou: rollback nao restaurou /r/a.js para /d/a.js",
         Language::En,
         "failed to copy /s/a.js to /d/a.js; undoing the changes failed: undoing the changes could not restore "
         "/r/a.js to /d/a.js"},
        // Error kinds and contexts in one failure; the cause beneath stays at the end.
        {"falha salvando download: nao foi possivel criar /tmp/x/package.zip: No space left on device",
         Language::Tr, "indirme kaydedilirken hata oluştu: /tmp/x/package.zip oluşturulamadı: No space left on device"},
        {"nao foi possivel extrair js/app.js: corrupt deflate data: invalid distance too far back", Language::Zh,
         "无法解压 js/app.js: corrupt deflate data: invalid distance too far back"},
        // The more specific context wins over the general one that starts alike.
        {"nao foi possivel criar rollback de a.js: Read-only file system", Language::Es,
         "no se pudo guardar una copia de a.js para deshacer cambios: Read-only file system"},
        {"nao foi possivel criar rollback temporario: No such file or directory", Language::En,
         "could not create the temporary folder for undoing changes: No such file or directory"},
        // A context met only in the middle of a message is not one: it is a value.
        {"HTTP 404 Not Found (https://x.test/nao foi possivel ler a)", Language::En,
         "HTTP 404 Not Found (https://x.test/nao foi possivel ler a)"},
        // A path that holds ": " is cut there, but nothing of it is lost.
        {"nao foi possivel ler /a: b/manifest.json: Is a directory", Language::Ja,
         "/a を読み取れませんでした: b/manifest.json: Is a directory"},
        // An opening without its value is left alone.
        {"nao foi possivel ler ", Language::En, "nao foi possivel ler "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(i18n::localize_error(c.failure, c.language), c.shown);
        EXPECT_EQ(i18n::localize_error(c.failure, Language::PtBr), c.failure);
    }
}

TEST(FailureContexts, RaisedByNameTheyAreThePortugueseTextsOfBefore)
{
    // As the raise sites wrote them out by hand.
    const std::string path = "/home/ana/Área de trabalho/ext";
    EXPECT_EQ(i18n::context(Context::could_not_read, path), "nao foi possivel ler " + path);
    EXPECT_EQ(i18n::context(Context::update_cancelled), "atualizacao cancelada");
    EXPECT_EQ(i18n::context(Context::copy_failed, "/s/a.js", "/d/a.js"), "falha ao copiar /s/a.js para /d/a.js");
    EXPECT_EQ(i18n::context(Context::rollback_failed, "falha ao copiar x", "rollback nao removeu y"),
              "falha ao copiar x; rollback falhou: rollback nao removeu y");
    EXPECT_EQ(i18n::context(Context::other_extension_in_folder, path, "\"Other\"", "\"Veltrano\""),
              "a pasta " + path + " contem a extensao \"Other\" e nao \"Veltrano\"; nada foi alterado");
    // A value that looks like a placeholder is not filled again.
    EXPECT_EQ(i18n::context(Context::unsafe_zip_path, "{}/../a"), "zip contem caminho inseguro: {}/../a");
    EXPECT_EQ(i18n::base_text(Context::could_not_move), "nao foi possivel mover {} para {}");
    EXPECT_EQ(i18n::context_text(Context::could_not_move, Language::Ja), "{} を {} に移動できませんでした");
}

TEST(LocalizeError, TranslatesTheContextsThatOnceShowedInPortugueseEverywhere)
{
    struct Case {
        std::string failure;
        Language language;
        std::string shown;
    };
    const std::string url = "https://api.github.com/repos/o/r/releases/latest";
    const Case cases[] = {
        {i18n::context(Context::kept_package_mismatch, "/d/packages/ab.zip"), Language::En,
         "the kept package does not match its digest: /d/packages/ab.zip"},
        {"nao foi possivel guardar o pacote /t/package.zip: not a SHA-256 digest", Language::Ja,
         "パッケージ /t/package.zip を保管できませんでした: not a SHA-256 digest"},
        {"nao foi possivel mover /c/config.json para /c/config.json.unreadable-1: Permission denied", Language::Fr,
         "impossible de déplacer /c/config.json vers /c/config.json.unreadable-1: Permission denied"},
        {i18n::context(Context::invalid_relative_path, "../a.js"), Language::Tr, "geçersiz göreli yol: ../a.js"},
        {i18n::context(Context::empty_relative_path), Language::Es, "ruta relativa vacía"},
        {i18n::context(Context::path_outside_folder, "/x/a.js", "/tmp/u"), Language::Zh, "路径 /x/a.js 不在 /tmp/u 中"},
        {i18n::context(Context::program_cannot_start_at_login, "bin/updater"), Language::Es,
         "el programa no se puede iniciar al iniciar sesión: bin/updater"},
        {"nao foi possivel localizar o programa: No such file or directory", Language::En,
         "could not find where the program itself is: No such file or directory"},
        // The rate limit's reset is a message of its own after the refusal.
        {"GitHub respondeu com erro: HTTP 403 Forbidden (" + url + ")" + ": " +
             i18n::context(Context::rate_limit_resets, "2030-01-01 00:00"),
         Language::En,
         "GitHub returned an error: HTTP 403 Forbidden (" + url + "): the GitHub rate limit resets at 2030-01-01 00:00 (local time)"},
        {"GitHub respondeu com erro: HTTP 429 Too Many Requests (" + url + "): " +
             i18n::context(Context::rate_limit_resets, "2030-01-01 00:00"),
         Language::Fr,
         "GitHub a renvoyé une erreur: HTTP 429 Too Many Requests (" + url +
             "): la limite de requêtes de GitHub sera réinitialisée le 2030-01-01 00:00 (heure locale)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(i18n::localize_error(c.failure, c.language), c.shown);
        EXPECT_EQ(i18n::localize_error(c.failure, Language::PtBr), c.failure);
    }
}

TEST(Messages, FormatFillsSeveralValuesInOrder)
{
    EXPECT_EQ(i18n::format_message("{} then {}", {"a", "{}"}), "a then {}");
    EXPECT_EQ(i18n::format_message("{} and {}", {"a"}), "a and {}");
    EXPECT_EQ(i18n::format_message("none", {"a", "b"}), "none");
    for (const Language language : i18n::k_languages) {
        SCOPED_TRACE(i18n::code(language));
        const i18n::TextTable& table = i18n::texts_for(language);
        const std::pair<std::string_view, std::ptrdiff_t> templates[] = {
            {table.msg_version_mismatch, 2}, {table.msg_attempt_prefix, 1}, {table.msg_folder_not_empty, 2},
            {table.confirm_use_subfolder, 0}, {table.tray_missing_note, 0},   {table.tray_missing_advice, 0},
            {table.tray_missing_advice_linux, 0},
        };
        for (const auto& [text, placeholders] : templates) {
            EXPECT_FALSE(text.empty());
            std::ptrdiff_t found = 0;
            for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++found;
            EXPECT_EQ(found, placeholders) << text;
        }
    }
}

TEST(ErrorKinds, TableIsInKindOrderAndPortugueseIsTheBase)
{
    ASSERT_EQ(i18n::detail::k_error_kind_texts.size(), i18n::k_error_kind_count);
    for (std::size_t i = 0; i < i18n::k_error_kind_count; ++i) {
        const auto kind = static_cast<ErrorKind>(i);
        EXPECT_EQ(i18n::detail::k_error_kind_texts[i].kind, kind);
        EXPECT_EQ(i18n::error_text(kind, Language::PtBr), i18n::base_text(kind));
    }
    EXPECT_EQ(i18n::base_text(ErrorKind::UserDirectories), "nao foi possivel localizar diretorios do usuario");
    EXPECT_EQ(i18n::error_text(ErrorKind::GithubResponse, Language::Tr), "Geçersiz GitHub yanıtı");
}

TEST(TextTables, TheLoginSwitchIsTranslatedEverywhere)
{
    const std::string_view english = i18n::texts_for(Language::En).start_at_login;
    EXPECT_EQ(english, "Start at login");
    for (const Language language : i18n::k_languages) {
        SCOPED_TRACE(i18n::code(language));
        const std::string_view label = i18n::texts_for(language).start_at_login;
        EXPECT_FALSE(label.empty());
        if (language != Language::En) {
            EXPECT_NE(label, english);
        }
    }
}

} // namespace
