// Interface texts of every language. Each string is transcribed character for character:
// accents, full-width punctuation and spacing are part of the text. Every text is a `Text`,
// so a language without a table, or a table without a text, does not compile; the checks
// at the end catch what that cannot (a slot filled or left open by mistake, a template's
// values).
#include "i18n/text_tables.hpp"

namespace i18n::detail {

// clang-format off
constexpr std::array<TextTable, k_language_count> k_text_tables{{
    // en
    TextTable{
        .texts = {{
            "Veltrano Extension Updater",  // 0 app_title
            "Ready.",  // 1 ready
            "Checking release...",  // 2 checking_release
            "App directories are unavailable.",  // 3 dirs_unavailable
            "Choose a folder before updating.",  // 4 choose_folder_first
            "Check for updates before updating.",  // 5 check_first
            "Folder saved.",  // 6 folder_saved
            "Update available",  // 7 update_available
            "Download extension?",  // 8 confirm_title
            "Do you want to download the extension into the selected folder now?",  // 9 confirm_question
            "Download",  // 10 confirm_download
            "Not now",  // 11 confirm_not_now
            "No folder selected",  // 12 no_folder_selected
            "Extension folder",  // 13 extension_folder
            "Choose folder",  // 14 choose_folder
            "Versions",  // 15 versions
            "Installed",  // 16 installed
            "Available",  // 17 available
            "Check for updates",  // 18 check_for_updates
            "Update",  // 19 update
            "Release notes",  // 20 release_notes
            Text::unassigned(),  // 21 unassigned
            "Settings",  // 22 settings
            Text::unassigned(),  // 23 unassigned
            "Language",  // 24 language_title
            "Language updated.",  // 25 language_updated
            "Menu",  // 26 menu
            "Extension updater",  // 27 subtitle
            "Syncing...",  // 28 headline_syncing
            "You are up to date.",  // 29 headline_up_to_date
            "New version available",  // 30 headline_update_available
            "Something went wrong",  // 31 headline_error
            "Ready to sync",  // 32 headline_ready
            "SYNCING",  // 33 badge_syncing
            "UPDATED",  // 34 badge_updated
            "UPDATE AVAILABLE",  // 35 badge_update_available
            "ERROR",  // 36 badge_error
            "STANDBY",  // 37 badge_standby
            "Open",  // 38 tray_open
            "Check for updates",  // 39 tray_check
            "Quit",  // 40 tray_quit
            "Validating download...",  // 41 stage_validating
            "Preparing package...",  // 42 stage_preparing
            "Updating folder...",  // 43 stage_updating_folder
            "Closing when the update finishes...",  // 44 closing_after_update
            "No folder chooser was found. Install a desktop portal (xdg-desktop-portal), zenity or kdialog.",  // 45 no_folder_chooser
        }},
        .msg_updated_to = "Updated to {}. Reload the extension if needed.",
        .msg_backup_suffix = " Backup: {}",
        .msg_warnings_suffix = " Warnings: {}",
        .msg_updating_to = "Updating to {}...",
        .msg_downloading_asset = "Downloading {}...",
        .msg_downloading_percent = "Downloading... {}%",
        .msg_downloading_kb = "Downloading... {} KB",
        .msg_already_latest = "Already on the latest version ({}).",
        .msg_version_available = "Version {} is available.",
        .msg_balloon = "Version {} is available. Click to open the updater.",
        .msg_error = "Error: {}",
        .msg_save_failed = "Could not save configuration: {}",
        .msg_version_mismatch = " Note: the package's manifest says version {}, but the release is {}. Please tell the extension's publisher.",
        .msg_attempt_prefix = "(attempt {}) ",
        .msg_folder_not_empty = "This folder is not empty ({} items) and has no manifest.json. Its files will be kept. You can install into a new subfolder, {}, instead.",
        .confirm_use_subfolder = "Use subfolder",
        .tray_missing_note = "No tray icon",
        .tray_missing_advice = "Without the icon, closing the window ends the program.",
        .tray_missing_advice_linux = "The icon needs a notification area that shows StatusNotifierItem icons. On GNOME, install and enable the AppIndicator extension (gnome-shell-extension-appindicator).",
        .start_at_login = "Start at login",
        .interrupted_update_undone = "An interrupted update was undone.",
        .msg_settings_reset = "Your settings could not be read and were reset. The old file is kept as {}.",
        .msg_not_sole_copy = "Could not check that no other copy of the updater is running ({}), so this one changes nothing: no updates, no restores, no saved settings.",
        .msg_interrupted_folder_gone = "An update of {} was interrupted, and the folder is gone now: nothing was put back.",
        .msg_new_permissions_suffix = " The new version asks for: {}",
        .msg_restore_action = "Restore {}",
        .msg_restoring_to = "Restoring {}...",
        .msg_restored_to = "Restored {}. Reload the extension if needed.",
        .msg_next_check_suffix = " Next automatic check: {}.",
        .open_backup_folder = "Open backup",
        .msg_signed_by = "Signed by publisher key {}",
        .release_unsigned = "Not signed: this build checks no publisher signatures",
        .release_signature_missing = "This release has no publisher signature and will be refused",
    },
    // pt-br
    TextTable{
        .texts = {{
            "Atualizador da Extensão Veltrano",  // 0 app_title
            "Pronto.",  // 1 ready
            "Consultando release...",  // 2 checking_release
            "Diretórios do app indisponíveis.",  // 3 dirs_unavailable
            "Escolha uma pasta antes de atualizar.",  // 4 choose_folder_first
            "Verifique atualizações antes de atualizar.",  // 5 check_first
            "Pasta salva.",  // 6 folder_saved
            "Atualização disponível",  // 7 update_available
            "Baixar extensão?",  // 8 confirm_title
            "Deseja baixar a extensão na pasta selecionada agora?",  // 9 confirm_question
            "Baixar",  // 10 confirm_download
            "Agora não",  // 11 confirm_not_now
            "Nenhuma pasta escolhida",  // 12 no_folder_selected
            "Pasta da extensão",  // 13 extension_folder
            "Escolher pasta",  // 14 choose_folder
            "Versões",  // 15 versions
            "Instalada",  // 16 installed
            "Disponível",  // 17 available
            "Verificar atualizações",  // 18 check_for_updates
            "Atualizar",  // 19 update
            "Notas do release",  // 20 release_notes
            Text::unassigned(),  // 21 unassigned
            "Configurações",  // 22 settings
            Text::unassigned(),  // 23 unassigned
            "Idioma",  // 24 language_title
            "Idioma atualizado.",  // 25 language_updated
            "Menu",  // 26 menu
            "Atualizador da extensão",  // 27 subtitle
            "Sincronizando...",  // 28 headline_syncing
            "Você está em dia.",  // 29 headline_up_to_date
            "Nova versão disponível",  // 30 headline_update_available
            "Algo deu errado",  // 31 headline_error
            "Pronto para sincronizar",  // 32 headline_ready
            "SINCRONIZANDO",  // 33 badge_syncing
            "ATUALIZADO",  // 34 badge_updated
            "ATUALIZAÇÃO DISPONÍVEL",  // 35 badge_update_available
            "ERRO",  // 36 badge_error
            "STANDBY",  // 37 badge_standby
            "Abrir",  // 38 tray_open
            "Verificar atualizações",  // 39 tray_check
            "Sair",  // 40 tray_quit
            "Validando download...",  // 41 stage_validating
            "Preparando pacote...",  // 42 stage_preparing
            "Atualizando pasta...",  // 43 stage_updating_folder
            "Fechando quando a atualização terminar...",  // 44 closing_after_update
            "Nenhum seletor de pastas foi encontrado. Instale um portal da área de trabalho (xdg-desktop-portal), o zenity ou o kdialog.",  // 45 no_folder_chooser
        }},
        .msg_updated_to = "Atualizado para {}. Recarregue a extensão se necessário.",
        .msg_backup_suffix = " Backup: {}",
        .msg_warnings_suffix = " Avisos: {}",
        .msg_updating_to = "Atualizando para {}...",
        .msg_downloading_asset = "Baixando {}...",
        .msg_downloading_percent = "Baixando... {}%",
        .msg_downloading_kb = "Baixando... {} KB",
        .msg_already_latest = "Já está na última versão ({}).",
        .msg_version_available = "Versão {} disponível.",
        .msg_balloon = "A versão {} está disponível. Clique para abrir o atualizador.",
        .msg_error = "Erro: {}",
        .msg_save_failed = "Erro ao salvar configuração: {}",
        .msg_version_mismatch = " Atenção: o manifest do pacote indica a versão {}, mas o release é {}. Avise quem publica a extensão.",
        .msg_attempt_prefix = "(tentativa {}) ",
        .msg_folder_not_empty = "Esta pasta não está vazia ({} itens) e não tem manifest.json. Os arquivos dela serão mantidos. Você pode instalar numa nova subpasta, {}, em vez disso.",
        .confirm_use_subfolder = "Usar subpasta",
        .tray_missing_note = "Sem ícone na bandeja",
        .tray_missing_advice = "Sem o ícone, fechar a janela encerra o programa.",
        .tray_missing_advice_linux = "O ícone precisa de uma área de notificação que mostre ícones StatusNotifierItem. No GNOME, instale e ative a extensão AppIndicator (gnome-shell-extension-appindicator).",
        .start_at_login = "Iniciar ao fazer login",
        .interrupted_update_undone = "Uma atualização interrompida foi desfeita.",
        .msg_settings_reset = "Não foi possível ler suas configurações, e elas foram redefinidas. O arquivo antigo foi guardado como {}.",
        .msg_not_sole_copy = "Não foi possível verificar se outra cópia do atualizador está em execução ({}); por isso esta não altera nada: sem atualizações, sem restaurações, sem salvar configurações.",
        .msg_interrupted_folder_gone = "Uma atualização de {} foi interrompida, e a pasta não existe mais: nada foi restaurado.",
        .msg_new_permissions_suffix = " A nova versão pede: {}",
        .msg_restore_action = "Restaurar {}",
        .msg_restoring_to = "Restaurando {}...",
        .msg_restored_to = "Restaurado para {}. Recarregue a extensão se necessário.",
        .msg_next_check_suffix = " Próxima verificação automática: {}.",
        .open_backup_folder = "Abrir backup",
        .msg_signed_by = "Assinada pela chave do publicador {}",
        .release_unsigned = "Sem assinatura: esta versão do programa não confere assinaturas do publicador",
        .release_signature_missing = "Este release não tem assinatura do publicador e será recusado",
    },
    // es
    TextTable{
        .texts = {{
            "Actualizador de la Extensión Veltrano",  // 0 app_title
            "Listo.",  // 1 ready
            "Consultando versión...",  // 2 checking_release
            "Los directorios de la app no están disponibles.",  // 3 dirs_unavailable
            "Elige una carpeta antes de actualizar.",  // 4 choose_folder_first
            "Busca actualizaciones antes de actualizar.",  // 5 check_first
            "Carpeta guardada.",  // 6 folder_saved
            "Actualización disponible",  // 7 update_available
            "¿Descargar extensión?",  // 8 confirm_title
            "¿Quieres descargar la extensión en la carpeta seleccionada ahora?",  // 9 confirm_question
            "Descargar",  // 10 confirm_download
            "Ahora no",  // 11 confirm_not_now
            "Ninguna carpeta seleccionada",  // 12 no_folder_selected
            "Carpeta de la extensión",  // 13 extension_folder
            "Elegir carpeta",  // 14 choose_folder
            "Versiones",  // 15 versions
            "Instalada",  // 16 installed
            "Disponible",  // 17 available
            "Buscar actualizaciones",  // 18 check_for_updates
            "Actualizar",  // 19 update
            "Notas de la versión",  // 20 release_notes
            Text::unassigned(),  // 21 unassigned
            "Configuración",  // 22 settings
            Text::unassigned(),  // 23 unassigned
            "Idioma",  // 24 language_title
            "Idioma actualizado.",  // 25 language_updated
            "Menú",  // 26 menu
            "Actualizador de extensión",  // 27 subtitle
            "Sincronizando...",  // 28 headline_syncing
            "Estás al día.",  // 29 headline_up_to_date
            "Nueva versión disponible",  // 30 headline_update_available
            "Algo salió mal",  // 31 headline_error
            "Listo para sincronizar",  // 32 headline_ready
            "SINCRONIZANDO",  // 33 badge_syncing
            "ACTUALIZADO",  // 34 badge_updated
            "ACTUALIZACIÓN DISPONIBLE",  // 35 badge_update_available
            "ERROR",  // 36 badge_error
            "EN ESPERA",  // 37 badge_standby
            "Abrir",  // 38 tray_open
            "Buscar actualizaciones",  // 39 tray_check
            "Salir",  // 40 tray_quit
            "Validando descarga...",  // 41 stage_validating
            "Preparando paquete...",  // 42 stage_preparing
            "Actualizando carpeta...",  // 43 stage_updating_folder
            "Se cerrará cuando termine la actualización...",  // 44 closing_after_update
            "No se encontró ningún selector de carpetas. Instala un portal de escritorio (xdg-desktop-portal), zenity o kdialog.",  // 45 no_folder_chooser
        }},
        .msg_updated_to = "Actualizado a {}. Recarga la extensión si es necesario.",
        .msg_backup_suffix = " Copia de seguridad: {}",
        .msg_warnings_suffix = " Avisos: {}",
        .msg_updating_to = "Actualizando a {}...",
        .msg_downloading_asset = "Descargando {}...",
        .msg_downloading_percent = "Descargando... {}%",
        .msg_downloading_kb = "Descargando... {} KB",
        .msg_already_latest = "Ya tienes la última versión ({}).",
        .msg_version_available = "Versión {} disponible.",
        .msg_balloon = "La versión {} está disponible. Haz clic para abrir el actualizador.",
        .msg_error = "Error: {}",
        .msg_save_failed = "No se pudo guardar la configuración: {}",
        .msg_version_mismatch = " Atención: el manifiesto del paquete indica la versión {}, pero la versión publicada es {}. Avisa a quien publica la extensión.",
        .msg_attempt_prefix = "(intento {}) ",
        .msg_folder_not_empty = "Esta carpeta no está vacía ({} elementos) y no tiene manifest.json. Sus archivos se conservarán. Puedes instalar en una subcarpeta nueva, {}, en su lugar.",
        .confirm_use_subfolder = "Usar subcarpeta",
        .tray_missing_note = "Sin icono en la bandeja",
        .tray_missing_advice = "Sin el icono, cerrar la ventana cierra el programa.",
        .tray_missing_advice_linux = "El icono necesita un área de notificación que muestre iconos StatusNotifierItem. En GNOME, instala y activa la extensión AppIndicator (gnome-shell-extension-appindicator).",
        .start_at_login = "Iniciar al iniciar sesión",
        .interrupted_update_undone = "Se deshizo una actualización interrumpida.",
        .msg_settings_reset = "No se pudo leer la configuración y se restableció. El archivo anterior se guardó como {}.",
        .msg_not_sole_copy = "No se pudo comprobar que no haya otra copia del actualizador en ejecución ({}), así que esta no cambia nada: ni actualizaciones, ni restauraciones, ni configuración guardada.",
        .msg_interrupted_folder_gone = "Se interrumpió una actualización de {} y la carpeta ya no existe: no se restauró nada.",
        .msg_new_permissions_suffix = " La nueva versión pide: {}",
        .msg_restore_action = "Restaurar {}",
        .msg_restoring_to = "Restaurando {}...",
        .msg_restored_to = "Restaurado a {}. Recarga la extensión si es necesario.",
        .msg_next_check_suffix = " Próxima comprobación automática: {}.",
        .open_backup_folder = "Abrir copia de seguridad",
        .msg_signed_by = "Firmada con la clave del editor {}",
        .release_unsigned = "Sin firma: esta compilación no comprueba firmas del editor",
        .release_signature_missing = "Esta versión no tiene firma del editor y será rechazada",
    },
    // ja
    TextTable{
        .texts = {{
            "Veltrano 拡張機能アップデーター",  // 0 app_title
            "準備完了。",  // 1 ready
            "リリースを確認しています...",  // 2 checking_release
            "アプリのディレクトリを利用できません。",  // 3 dirs_unavailable
            "更新する前にフォルダーを選択してください。",  // 4 choose_folder_first
            "更新する前にアップデートを確認してください。",  // 5 check_first
            "フォルダーを保存しました。",  // 6 folder_saved
            "更新があります",  // 7 update_available
            "拡張機能をダウンロードしますか?",  // 8 confirm_title
            "選択したフォルダーに拡張機能を今すぐダウンロードしますか?",  // 9 confirm_question
            "ダウンロード",  // 10 confirm_download
            "今はしない",  // 11 confirm_not_now
            "フォルダーが選択されていません",  // 12 no_folder_selected
            "拡張機能フォルダー",  // 13 extension_folder
            "フォルダーを選択",  // 14 choose_folder
            "バージョン",  // 15 versions
            "インストール済み",  // 16 installed
            "利用可能",  // 17 available
            "更新を確認",  // 18 check_for_updates
            "更新",  // 19 update
            "リリースノート",  // 20 release_notes
            Text::unassigned(),  // 21 unassigned
            "設定",  // 22 settings
            Text::unassigned(),  // 23 unassigned
            "言語",  // 24 language_title
            "言語を更新しました。",  // 25 language_updated
            "メニュー",  // 26 menu
            "拡張機能アップデーター",  // 27 subtitle
            "同期中...",  // 28 headline_syncing
            "最新の状態です。",  // 29 headline_up_to_date
            "新しいバージョンがあります",  // 30 headline_update_available
            "問題が発生しました",  // 31 headline_error
            "同期の準備ができました",  // 32 headline_ready
            "同期中",  // 33 badge_syncing
            "更新済み",  // 34 badge_updated
            "更新があります",  // 35 badge_update_available
            "エラー",  // 36 badge_error
            "待機中",  // 37 badge_standby
            "開く",  // 38 tray_open
            "更新を確認",  // 39 tray_check
            "終了",  // 40 tray_quit
            "ダウンロードを検証しています...",  // 41 stage_validating
            "パッケージを準備しています...",  // 42 stage_preparing
            "フォルダーを更新しています...",  // 43 stage_updating_folder
            "更新が終わったら終了します...",  // 44 closing_after_update
            "フォルダー選択ダイアログが見つかりません。デスクトップポータル（xdg-desktop-portal）、zenity または kdialog をインストールしてください。",  // 45 no_folder_chooser
        }},
        .msg_updated_to = "{} に更新しました。必要に応じて拡張機能を再読み込みしてください。",
        .msg_backup_suffix = " バックアップ: {}",
        .msg_warnings_suffix = " 警告: {}",
        .msg_updating_to = "{} に更新しています...",
        .msg_downloading_asset = "{} をダウンロードしています...",
        .msg_downloading_percent = "ダウンロード中... {}%",
        .msg_downloading_kb = "ダウンロード中... {} KB",
        .msg_already_latest = "すでに最新バージョンです ({})。",
        .msg_version_available = "バージョン {} を利用できます。",
        .msg_balloon = "バージョン {} が利用できます。クリックしてアップデーターを開きます。",
        .msg_error = "エラー: {}",
        .msg_save_failed = "設定を保存できませんでした: {}",
        .msg_version_mismatch = " 注意: パッケージのマニフェストのバージョンは {} ですが、リリースは {} です。拡張機能の公開元にお知らせください。",
        .msg_attempt_prefix = "(試行 {} 回目) ",
        .msg_folder_not_empty = "このフォルダーは空ではなく ({} 項目)、manifest.json がありません。中のファイルはそのまま残ります。代わりに新しいサブフォルダー {} にインストールすることもできます。",
        .confirm_use_subfolder = "サブフォルダーを使う",
        .tray_missing_note = "トレイアイコンなし",
        .tray_missing_advice = "アイコンがないため、ウィンドウを閉じるとプログラムが終了します。",
        .tray_missing_advice_linux = "アイコンを表示するには StatusNotifierItem に対応した通知領域が必要です。GNOME では AppIndicator 拡張機能 (gnome-shell-extension-appindicator) をインストールして有効にしてください。",
        .start_at_login = "ログイン時に起動",
        .interrupted_update_undone = "中断された更新を元に戻しました。",
        .msg_settings_reset = "設定を読み込めなかったため、初期状態に戻しました。以前のファイルは {} として保存されています。",
        .msg_not_sole_copy = "ほかのアップデーターが実行中でないことを確認できませんでした ({})。このため、このアップデーターは何も変更しません (更新、復元、設定の保存を行いません)。",
        .msg_interrupted_folder_gone = "{} の更新は中断されましたが、フォルダーはもうありません。何も元に戻していません。",
        .msg_new_permissions_suffix = " 新しいバージョンが求める権限: {}",
        .msg_restore_action = "{} に戻す",
        .msg_restoring_to = "{} に戻しています...",
        .msg_restored_to = "{} に戻しました。必要に応じて拡張機能を再読み込みしてください。",
        .msg_next_check_suffix = " 次の自動確認: {}。",
        .open_backup_folder = "バックアップを開く",
        .msg_signed_by = "発行元の鍵 {} で署名済み",
        .release_unsigned = "署名なし: このビルドは発行元の署名を確認しません",
        .release_signature_missing = "このリリースには発行元の署名がないため、拒否されます",
    },
    // tr
    TextTable{
        .texts = {{
            "Veltrano Eklenti Güncelleyici",  // 0 app_title
            "Hazır.",  // 1 ready
            "Sürüm denetleniyor...",  // 2 checking_release
            "Uygulama dizinleri kullanılamıyor.",  // 3 dirs_unavailable
            "Güncellemeden önce bir klasör seçin.",  // 4 choose_folder_first
            "Güncellemeden önce güncellemeleri denetleyin.",  // 5 check_first
            "Klasör kaydedildi.",  // 6 folder_saved
            "Güncelleme mevcut",  // 7 update_available
            "Eklenti indirilsin mi?",  // 8 confirm_title
            "Eklentiyi seçilen klasöre şimdi indirmek istiyor musunuz?",  // 9 confirm_question
            "İndir",  // 10 confirm_download
            "Şimdi değil",  // 11 confirm_not_now
            "Klasör seçilmedi",  // 12 no_folder_selected
            "Eklenti klasörü",  // 13 extension_folder
            "Klasör seç",  // 14 choose_folder
            "Sürümler",  // 15 versions
            "Yüklü",  // 16 installed
            "Mevcut",  // 17 available
            "Güncellemeleri denetle",  // 18 check_for_updates
            "Güncelle",  // 19 update
            "Sürüm notları",  // 20 release_notes
            Text::unassigned(),  // 21 unassigned
            "Ayarlar",  // 22 settings
            Text::unassigned(),  // 23 unassigned
            "Dil",  // 24 language_title
            "Dil güncellendi.",  // 25 language_updated
            "Menü",  // 26 menu
            "Eklenti güncelleyici",  // 27 subtitle
            "Eşitleniyor...",  // 28 headline_syncing
            "Güncelsiniz.",  // 29 headline_up_to_date
            "Yeni sürüm mevcut",  // 30 headline_update_available
            "Bir şeyler ters gitti",  // 31 headline_error
            "Eşitlemeye hazır",  // 32 headline_ready
            "EŞİTLENİYOR",  // 33 badge_syncing
            "GÜNCEL",  // 34 badge_updated
            "GÜNCELLEME MEVCUT",  // 35 badge_update_available
            "HATA",  // 36 badge_error
            "BEKLEMEDE",  // 37 badge_standby
            "Aç",  // 38 tray_open
            "Güncellemeleri denetle",  // 39 tray_check
            "Çık",  // 40 tray_quit
            "İndirme doğrulanıyor...",  // 41 stage_validating
            "Paket hazırlanıyor...",  // 42 stage_preparing
            "Klasör güncelleniyor...",  // 43 stage_updating_folder
            "Güncelleme bitince kapanacak...",  // 44 closing_after_update
            "Klasör seçici bulunamadı. Bir masaüstü portalı (xdg-desktop-portal), zenity veya kdialog kurun.",  // 45 no_folder_chooser
        }},
        .msg_updated_to = "{} sürümüne güncellendi. Gerekirse eklentiyi yeniden yükleyin.",
        .msg_backup_suffix = " Yedek: {}",
        .msg_warnings_suffix = " Uyarılar: {}",
        .msg_updating_to = "{} sürümüne güncelleniyor...",
        .msg_downloading_asset = "{} indiriliyor...",
        .msg_downloading_percent = "İndiriliyor... {}%",
        .msg_downloading_kb = "İndiriliyor... {} KB",
        .msg_already_latest = "Zaten en son sürümdesiniz ({}).",
        .msg_version_available = "{} sürümü mevcut.",
        .msg_balloon = "{} sürümü mevcut. Güncelleyiciyi açmak için tıklayın.",
        .msg_error = "Hata: {}",
        .msg_save_failed = "Yapılandırma kaydedilemedi: {}",
        .msg_version_mismatch = " Not: paketin manifest dosyası {} sürümünü belirtiyor, ancak yayınlanan sürüm {}. Lütfen eklentinin yayıncısına bildirin.",
        .msg_attempt_prefix = "({}. deneme) ",
        .msg_folder_not_empty = "Bu klasör boş değil ({} öğe) ve manifest.json içermiyor. İçindeki dosyalar korunacak. Bunun yerine yeni bir alt klasöre, {}, yükleyebilirsiniz.",
        .confirm_use_subfolder = "Alt klasör kullan",
        .tray_missing_note = "Tepsi simgesi yok",
        .tray_missing_advice = "Simge olmadan pencereyi kapatmak programı sonlandırır.",
        .tray_missing_advice_linux = "Simge, StatusNotifierItem simgelerini gösteren bir bildirim alanı gerektirir. GNOME'da AppIndicator eklentisini (gnome-shell-extension-appindicator) kurup etkinleştirin.",
        .start_at_login = "Oturum açılınca başlat",
        .interrupted_update_undone = "Yarıda kalan bir güncelleme geri alındı.",
        .msg_settings_reset = "Ayarlarınız okunamadı ve sıfırlandı. Eski dosya {} olarak saklandı.",
        .msg_not_sole_copy = "Güncelleyicinin başka bir kopyasının çalışmadığı doğrulanamadı ({}); bu yüzden bu kopya hiçbir şeyi değiştirmiyor: güncelleme, geri yükleme ve ayar kaydı yapılmaz.",
        .msg_interrupted_folder_gone = "{} güncellemesi yarıda kaldı ve klasör artık yok: hiçbir şey geri yüklenmedi.",
        .msg_new_permissions_suffix = " Yeni sürüm şunları istiyor: {}",
        .msg_restore_action = "{} sürümünü geri yükle",
        .msg_restoring_to = "{} sürümü geri yükleniyor...",
        .msg_restored_to = "{} sürümü geri yüklendi. Gerekirse eklentiyi yeniden yükleyin.",
        .msg_next_check_suffix = " Sonraki otomatik denetim: {}.",
        .open_backup_folder = "Yedeği aç",
        .msg_signed_by = "Yayıncı anahtarı {} ile imzalı",
        .release_unsigned = "İmzasız: bu derleme yayıncı imzalarını denetlemez",
        .release_signature_missing = "Bu sürümde yayıncı imzası yok ve reddedilecek",
    },
    // zh
    TextTable{
        .texts = {{
            "Veltrano 扩展更新器",  // 0 app_title
            "就绪。",  // 1 ready
            "正在检查发行版...",  // 2 checking_release
            "应用目录不可用。",  // 3 dirs_unavailable
            "更新前请选择文件夹。",  // 4 choose_folder_first
            "更新前请先检查更新。",  // 5 check_first
            "文件夹已保存。",  // 6 folder_saved
            "有可用更新",  // 7 update_available
            "要下载扩展吗？",  // 8 confirm_title
            "是否现在将扩展下载到所选文件夹？",  // 9 confirm_question
            "下载",  // 10 confirm_download
            "稍后",  // 11 confirm_not_now
            "未选择文件夹",  // 12 no_folder_selected
            "扩展文件夹",  // 13 extension_folder
            "选择文件夹",  // 14 choose_folder
            "版本",  // 15 versions
            "已安装",  // 16 installed
            "可用",  // 17 available
            "检查更新",  // 18 check_for_updates
            "更新",  // 19 update
            "发行说明",  // 20 release_notes
            Text::unassigned(),  // 21 unassigned
            "设置",  // 22 settings
            Text::unassigned(),  // 23 unassigned
            "语言",  // 24 language_title
            "语言已更新。",  // 25 language_updated
            "菜单",  // 26 menu
            "扩展更新器",  // 27 subtitle
            "正在同步...",  // 28 headline_syncing
            "已是最新。",  // 29 headline_up_to_date
            "有新版本可用",  // 30 headline_update_available
            "出现问题",  // 31 headline_error
            "已准备好同步",  // 32 headline_ready
            "正在同步",  // 33 badge_syncing
            "已更新",  // 34 badge_updated
            "有可用更新",  // 35 badge_update_available
            "错误",  // 36 badge_error
            "待机",  // 37 badge_standby
            "打开",  // 38 tray_open
            "检查更新",  // 39 tray_check
            "退出",  // 40 tray_quit
            "正在验证下载...",  // 41 stage_validating
            "正在准备包...",  // 42 stage_preparing
            "正在更新文件夹...",  // 43 stage_updating_folder
            "更新完成后将关闭...",  // 44 closing_after_update
            "未找到文件夹选择器。请安装桌面门户（xdg-desktop-portal）、zenity 或 kdialog。",  // 45 no_folder_chooser
        }},
        .msg_updated_to = "已更新到 {}。如有需要，请重新加载扩展。",
        .msg_backup_suffix = " 备份：{}",
        .msg_warnings_suffix = " 警告：{}",
        .msg_updating_to = "正在更新到 {}...",
        .msg_downloading_asset = "正在下载 {}...",
        .msg_downloading_percent = "正在下载... {}%",
        .msg_downloading_kb = "正在下载... {} KB",
        .msg_already_latest = "已经是最新版本 ({})。",
        .msg_version_available = "版本 {} 可用。",
        .msg_balloon = "版本 {} 可用。点击打开更新器。",
        .msg_error = "错误：{}",
        .msg_save_failed = "无法保存配置：{}",
        .msg_version_mismatch = " 注意：软件包清单中的版本为 {}，但发行版为 {}。请告知扩展的发布者。",
        .msg_attempt_prefix = "（第 {} 次尝试）",
        .msg_folder_not_empty = "此文件夹不为空（{} 项），且没有 manifest.json。其中的文件将被保留。你也可以改为安装到新的子文件夹 {} 中。",
        .confirm_use_subfolder = "使用子文件夹",
        .tray_missing_note = "无托盘图标",
        .tray_missing_advice = "没有图标时，关闭窗口会退出程序。",
        .tray_missing_advice_linux = "图标需要一个能显示 StatusNotifierItem 图标的通知区域。在 GNOME 上，请安装并启用 AppIndicator 扩展（gnome-shell-extension-appindicator）。",
        .start_at_login = "登录时启动",
        .interrupted_update_undone = "已撤销一次中断的更新。",
        .msg_settings_reset = "无法读取您的设置，已重置为默认值。旧文件已保存为 {}。",
        .msg_not_sole_copy = "无法确认没有其他更新器副本正在运行（{}），因此此副本不会做任何更改：不更新、不还原、不保存设置。",
        .msg_interrupted_folder_gone = "{} 的更新已中断，且该文件夹已不存在：未恢复任何内容。",
        .msg_new_permissions_suffix = " 新版本请求：{}",
        .msg_restore_action = "恢复 {}",
        .msg_restoring_to = "正在恢复 {}...",
        .msg_restored_to = "已恢复到 {}。如有需要，请重新加载扩展。",
        .msg_next_check_suffix = " 下次自动检查：{}。",
        .open_backup_folder = "打开备份",
        .msg_signed_by = "由发布者密钥 {} 签名",
        .release_unsigned = "未签名：此版本不检查发布者签名",
        .release_signature_missing = "此发行版没有发布者签名，将被拒绝",
    },
    // fr
    TextTable{
        .texts = {{
            "Programme de Mise à Jour de l'Extension Veltrano",  // 0 app_title
            "Prêt.",  // 1 ready
            "Consultation de la version...",  // 2 checking_release
            "Les dossiers de l'application sont indisponibles.",  // 3 dirs_unavailable
            "Choisissez un dossier avant la mise à jour.",  // 4 choose_folder_first
            "Recherchez les mises à jour avant de mettre à jour.",  // 5 check_first
            "Dossier enregistré.",  // 6 folder_saved
            "Mise à jour disponible",  // 7 update_available
            "Télécharger l'extension ?",  // 8 confirm_title
            "Voulez-vous télécharger l'extension dans le dossier sélectionné maintenant ?",  // 9 confirm_question
            "Télécharger",  // 10 confirm_download
            "Pas maintenant",  // 11 confirm_not_now
            "Aucun dossier sélectionné",  // 12 no_folder_selected
            "Dossier de l'extension",  // 13 extension_folder
            "Choisir un dossier",  // 14 choose_folder
            "Versions",  // 15 versions
            "Installée",  // 16 installed
            "Disponible",  // 17 available
            "Rechercher des mises à jour",  // 18 check_for_updates
            "Mettre à jour",  // 19 update
            "Notes de version",  // 20 release_notes
            Text::unassigned(),  // 21 unassigned
            "Paramètres",  // 22 settings
            Text::unassigned(),  // 23 unassigned
            "Langue",  // 24 language_title
            "Langue mise à jour.",  // 25 language_updated
            "Menu",  // 26 menu
            "Programme de mise à jour",  // 27 subtitle
            "Synchronisation...",  // 28 headline_syncing
            "Vous êtes à jour.",  // 29 headline_up_to_date
            "Nouvelle version disponible",  // 30 headline_update_available
            "Un problème est survenu",  // 31 headline_error
            "Prêt à synchroniser",  // 32 headline_ready
            "SYNCHRONISATION",  // 33 badge_syncing
            "À JOUR",  // 34 badge_updated
            "MISE À JOUR DISPONIBLE",  // 35 badge_update_available
            "ERREUR",  // 36 badge_error
            "EN VEILLE",  // 37 badge_standby
            "Ouvrir",  // 38 tray_open
            "Rechercher des mises à jour",  // 39 tray_check
            "Quitter",  // 40 tray_quit
            "Validation du téléchargement...",  // 41 stage_validating
            "Préparation du paquet...",  // 42 stage_preparing
            "Mise à jour du dossier...",  // 43 stage_updating_folder
            "Fermeture à la fin de la mise à jour...",  // 44 closing_after_update
            "Aucun sélecteur de dossier n'a été trouvé. Installez un portail de bureau (xdg-desktop-portal), zenity ou kdialog.",  // 45 no_folder_chooser
        }},
        .msg_updated_to = "Mis à jour vers {}. Rechargez l'extension si nécessaire.",
        .msg_backup_suffix = " Sauvegarde : {}",
        .msg_warnings_suffix = " Avertissements : {}",
        .msg_updating_to = "Mise à jour vers {}...",
        .msg_downloading_asset = "Téléchargement de {}...",
        .msg_downloading_percent = "Téléchargement... {}%",
        .msg_downloading_kb = "Téléchargement... {} Ko",
        .msg_already_latest = "Vous utilisez déjà la dernière version ({}).",
        .msg_version_available = "Version {} disponible.",
        .msg_balloon = "La version {} est disponible. Cliquez pour ouvrir le programme de mise à jour.",
        .msg_error = "Erreur : {}",
        .msg_save_failed = "Impossible d'enregistrer la configuration : {}",
        .msg_version_mismatch = " Attention : le manifeste du paquet indique la version {}, mais la version publiée est {}. Prévenez l'éditeur de l'extension.",
        .msg_attempt_prefix = "(tentative {}) ",
        .msg_folder_not_empty = "Ce dossier n'est pas vide ({} éléments) et n'a pas de manifest.json. Ses fichiers seront conservés. Vous pouvez plutôt installer dans un nouveau sous-dossier, {}.",
        .confirm_use_subfolder = "Utiliser un sous-dossier",
        .tray_missing_note = "Pas d'icône de notification",
        .tray_missing_advice = "Sans l'icône, fermer la fenêtre quitte le programme.",
        .tray_missing_advice_linux = "L'icône a besoin d'une zone de notification qui affiche les icônes StatusNotifierItem. Sous GNOME, installez et activez l'extension AppIndicator (gnome-shell-extension-appindicator).",
        .start_at_login = "Lancer à l'ouverture de session",
        .interrupted_update_undone = "Une mise à jour interrompue a été annulée.",
        .msg_settings_reset = "Vos réglages n'ont pas pu être lus et ont été réinitialisés. L'ancien fichier est conservé sous {}.",
        .msg_not_sole_copy = "Impossible de vérifier qu'aucune autre copie du programme de mise à jour ne tourne ({}) : celle-ci ne change donc rien, ni mise à jour, ni restauration, ni réglages enregistrés.",
        .msg_interrupted_folder_gone = "Une mise à jour de {} a été interrompue, et le dossier n'existe plus : rien n'a été restauré.",
        .msg_new_permissions_suffix = " La nouvelle version demande : {}",
        .msg_restore_action = "Restaurer {}",
        .msg_restoring_to = "Restauration de {}...",
        .msg_restored_to = "Version {} restaurée. Rechargez l'extension si nécessaire.",
        .msg_next_check_suffix = " Prochaine vérification automatique : {}.",
        .open_backup_folder = "Ouvrir la sauvegarde",
        .msg_signed_by = "Signée par la clé de l'éditeur {}",
        .release_unsigned = "Non signée : cette version du programme ne vérifie pas les signatures de l'éditeur",
        .release_signature_missing = "Cette version n'a pas de signature de l'éditeur et sera refusée",
    },
}};

// One row per error kind, and the row's place is part of its meaning: row i must hold the
// ErrorKind whose value is i, from SourceNotConfigured at 0 to UserDirectories at 13. The second
// field, the base text, is the Portuguese text written without accents ("nao", "versao"), unlike
// the accented pt-br table above. The seven texts that follow stand in the same language order as
// the tables: en, pt-br, es, ja, tr, zh, fr. error_kinds_are_complete() compares the kind and the
// Portuguese column; the order of the other columns has to be kept by hand when a row is added or
// edited.
constexpr std::array<ErrorKindTexts, k_error_kind_count> k_error_kind_texts{{
    {ErrorKind::SourceNotConfigured, "fonte de atualizacao nao configurada", {{
        "update source is not configured",
        "fonte de atualizacao nao configurada",
        "la fuente de actualización no está configurada",
        "更新元が設定されていません",
        "güncelleme kaynağı yapılandırılmadı",
        "未配置更新源",
        "la source de mise à jour n'est pas configurée",
    }}},
    {ErrorKind::HttpClient, "nao foi possivel criar cliente HTTP", {{
        "could not create HTTP client",
        "nao foi possivel criar cliente HTTP",
        "no se pudo crear el cliente HTTP",
        "HTTP クライアントを作成できませんでした",
        "HTTP istemcisi oluşturulamadı",
        "无法创建 HTTP 客户端",
        "impossible de créer le client HTTP",
    }}},
    {ErrorKind::GithubQuery, "falha ao consultar o GitHub", {{
        "failed to query GitHub",
        "falha ao consultar o GitHub",
        "no se pudo consultar GitHub",
        "GitHub への問い合わせに失敗しました",
        "GitHub sorgulanamadı",
        "查询 GitHub 失败",
        "échec de la consultation de GitHub",
    }}},
    {ErrorKind::GithubStatus, "GitHub respondeu com erro", {{
        "GitHub returned an error",
        "GitHub respondeu com erro",
        "GitHub respondió con un error",
        "GitHub がエラーを返しました",
        "GitHub hata döndürdü",
        "GitHub 返回了错误",
        "GitHub a renvoyé une erreur",
    }}},
    {ErrorKind::GithubResponse, "resposta do GitHub invalida", {{
        "invalid GitHub response",
        "resposta do GitHub invalida",
        "respuesta de GitHub no válida",
        "GitHub の応答が無効です",
        "Geçersiz GitHub yanıtı",
        "GitHub 响应无效",
        "réponse GitHub invalide",
    }}},
    {ErrorKind::Download, "falha ao baixar a extensao", {{
        "failed to download the extension",
        "falha ao baixar a extensao",
        "no se pudo descargar la extensión",
        "拡張機能のダウンロードに失敗しました",
        "eklenti indirilemedi",
        "下载扩展失败",
        "échec du téléchargement de l'extension",
    }}},
    {ErrorKind::DownloadStatus, "download respondeu com erro", {{
        "download returned an error",
        "download respondeu com erro",
        "la descarga respondió con un error",
        "ダウンロードがエラーを返しました",
        "indirme hata döndürdü",
        "下载返回了错误",
        "le téléchargement a renvoyé une erreur",
    }}},
    {ErrorKind::DownloadRead, "falha lendo download", {{
        "failed while reading the download",
        "falha lendo download",
        "error al leer la descarga",
        "ダウンロードの読み取りに失敗しました",
        "indirme okunurken hata oluştu",
        "读取下载内容失败",
        "échec de la lecture du téléchargement",
    }}},
    {ErrorKind::DownloadSave, "falha salvando download", {{
        "failed while saving the download",
        "falha salvando download",
        "error al guardar la descarga",
        "ダウンロードの保存に失敗しました",
        "indirme kaydedilirken hata oluştu",
        "保存下载内容失败",
        "échec de l'enregistrement du téléchargement",
    }}},
    {ErrorKind::NoZipAsset, "nenhum asset .zip encontrado no release", {{
        "no .zip asset found in the release",
        "nenhum asset .zip encontrado no release",
        "no se encontró ningún asset .zip en la versión",
        "リリースに .zip アセットが見つかりません",
        "sürümde .zip asset bulunamadı",
        "发行版中没有找到 .zip 资源",
        "aucun asset .zip trouvé dans la version",
    }}},
    {ErrorKind::SeveralZipAssets, "mais de um asset .zip encontrado; configure GITHUB_ASSET_NAME", {{
        "more than one .zip asset found; configure GITHUB_ASSET_NAME",
        "mais de um asset .zip encontrado; configure GITHUB_ASSET_NAME",
        "se encontró más de un asset .zip; configura GITHUB_ASSET_NAME",
        "複数の .zip アセットが見つかりました。GITHUB_ASSET_NAME を設定してください",
        "birden fazla .zip asset bulundu; GITHUB_ASSET_NAME değerini yapılandırın",
        "找到多个 .zip 资源；请配置 GITHUB_ASSET_NAME",
        "plusieurs assets .zip trouvés ; configurez GITHUB_ASSET_NAME",
    }}},
    {ErrorKind::AssetNotFound, "asset nao encontrado", {{
        "asset not found",
        "asset nao encontrado",
        "asset no encontrado",
        "アセットが見つかりません",
        "asset bulunamadı",
        "未找到资源",
        "asset introuvable",
    }}},
    {ErrorKind::InvalidSemver, "versao semver invalida", {{
        "invalid semver version",
        "versao semver invalida",
        "versión semver no válida",
        "semver バージョンが無効です",
        "geçersiz semver sürümü",
        "无效的 semver 版本",
        "version semver invalide",
    }}},
    {ErrorKind::UserDirectories, "nao foi possivel localizar diretorios do usuario", {{
        "could not locate user directories",
        "nao foi possivel localizar diretorios do usuario",
        "no se pudieron localizar los directorios del usuario",
        "ユーザーディレクトリを特定できませんでした",
        "kullanıcı dizinleri bulunamadı",
        "无法定位用户目录",
        "impossible de localiser les dossiers utilisateur",
    }}},
}};
// clang-format on

namespace {

// Slots 21 and 23 belong to no key.
constexpr bool is_unassigned_slot(std::size_t slot) { return slot == 21 || slot == 23; }

// Covers what the Text type cannot tell by itself. Text refuses an empty literal, but
// Text::unassigned() is an empty value that compiles in any slot, and a template with too few or
// too many "{}" is still a non-empty literal. The function walks the tables and gives up with
// false at the first breach, so one wrong text in one language is enough. Being consteval, it runs
// while the file compiles and costs nothing in the program. A new template field is not picked up
// by itself: it has to be named below, in the group that matches its number of placeholders.
consteval bool texts_are_complete()
{
    // Each language goes through the same tests on its own; nothing is compared between languages.
    // A translation may therefore be worded freely and put its "{}" wherever its grammar wants it,
    // as Turkish does by opening with "{} sürümüne", while English has "Updated to {}". The loop
    // has no index, so it does not look at where a table stands: the tables have to be kept by
    // hand in the language order that the error rows also use, with pt-br second.
    for (const TextTable& table : k_text_tables) {
        // Emptiness must agree with is_unassigned_slot() in both directions, which is why the two
        // answers are compared with != and not tested one by one. Slot 21 holding
        // Text::unassigned() gives true and true, so the loop goes on. Text::unassigned() put in
        // slot 20 gives true and false, and a real text put in slot 21 gives false and true; both
        // end the check. The two open entries must stay in the lists, because they hold the later
        // numbers in place: without them language_title would slide from 24 to 22. Two filled
        // texts that swap places are not noticed here, so the numbers beside the entries matter.
        for (std::size_t slot = 0; slot < k_text_slots; ++slot)
            if (table.texts[slot].empty() != is_unassigned_slot(slot)) return false;
        // The templates with one value each.
        for (const std::string_view message_template :
             {table.msg_updated_to, table.msg_backup_suffix, table.msg_warnings_suffix, table.msg_updating_to,
              table.msg_downloading_asset, table.msg_downloading_percent, table.msg_downloading_kb,
              table.msg_already_latest, table.msg_version_available, table.msg_balloon, table.msg_error,
              table.msg_save_failed, table.msg_attempt_prefix, table.msg_new_permissions_suffix,
              table.msg_restore_action, table.msg_restoring_to, table.msg_restored_to, table.msg_next_check_suffix,
              table.msg_settings_reset, table.msg_not_sole_copy, table.msg_interrupted_folder_gone,
              table.msg_signed_by})
            if (placeholder_count(message_template) != 1) return false;
        // These two texts take no value, so a placeholder count has nothing to say about them, and
        // emptiness is tested instead. An empty literal is already refused by Text, which leaves
        // Text::unassigned() as the value this line catches. The templates need no such test of
        // their own: an empty one holds no "{}" and so fails its count. Either text being empty in
        // a single language fails the whole check.
        if (table.release_unsigned.empty() || table.release_signature_missing.empty()) return false;
        // These two templates take two values, so they are kept out of the list above, where the
        // expected count is 1. placeholder_count() looks for the exact pair "{}" and resumes two
        // characters after each hit, so "{} items ... {}" gives 2, while a form such as "{0}"
        // would not be counted. The count does not tell which value goes where. In every table the
        // manifest's version comes before the release's version, and the number of items comes
        // before the subfolder, and a new translation must keep that order because a bare "{}"
        // carries no number to say otherwise.
        if (placeholder_count(table.msg_version_mismatch) != 2 || placeholder_count(table.msg_folder_not_empty) != 2)
            return false;
    }
    // Reached only after every table has passed every test, since each breach returns earlier. The
    // result speaks for filled slots and placeholder counts, not for wording: a text left in
    // English inside another language's table, or a text placed beside the wrong slot number,
    // still gives true and has to be found by reading.
    return true;
}
// This is what turns the check into a build rule: a false result stops the compilation, so a
// program with a broken template cannot be built from this file. It has to stand below the tables,
// whose contents it reads as constants. The one message serves every test in the function and
// names neither the language nor the field. It is also what appears when a template has gained a
// "{}", as with two in msg_error, where 2 differs from 1, or when one of the two release texts is
// empty. The quickest way to the cause is to look at the table edited last.
static_assert(texts_are_complete(), "a text slot is filled or left open by mistake, or a template lost a \"{}\"");

// Checks two links inside the error rows: the kind against the row's position, and the base text
// against the Portuguese column. The first makes it possible to go from an ErrorKind straight to
// its row by using its value as an index, with no search. The second keeps two copies of one
// sentence from drifting apart, since the base is written out again in the row and is not derived
// from the column. As with the table check, the first mismatch returns false and all of it happens
// at compile time.
consteval bool error_kinds_are_complete()
{
    // An index is used here, where the table check iterates over elements, because the position
    // itself is one of the things compared. It starts at 0, so the enumerators have to count up
    // from 0 without gaps for the rows to pass.
    for (std::size_t i = 0; i < k_error_kind_count; ++i) {
        // Both tests read this one row and neither looks at its neighbours, yet a kind listed
        // twice is still found. A second GithubQuery row at index 3 would carry the value 2 there,
        // and the position test would reject it. Passing rows therefore name each kind exactly
        // once.
        const ErrorKindTexts& row = k_error_kind_texts[i];
        // The cast gives the enumerator's number so that it can be set against the index.
        // HttpClient has the value 1 and stands at index 1, so it passes. If its row changed
        // places with GithubQuery, index 1 would hold a kind of value 2 and the function would
        // stop there. When a kind is inserted in the middle of the enumeration and the later
        // values move up by one, its row has to go in at the same place, or the first row out of
        // step fails here.
        if (static_cast<std::size_t>(row.kind) != i) return false;
        // The comparison is by exact characters, so the base and the Portuguese text must be
        // edited together. Changing "falha ao baixar a extensao" to "falha ao baixar a extensão"
        // in one of the two places and not the other makes them differ and fails the build, as
        // does a changed space or full stop. The same line also guards the column order around
        // Portuguese: with the first two texts of a row swapped, "update source is not configured"
        // would sit in the PtBr column and would not match the base. The column is found through
        // index_of(), so the check follows the Language order and not a fixed number.
        if (row.by_language[index_of(Language::PtBr)] != row.base) return false;
    }
    // True here means that every row stands at its kind's value and that its Portuguese text
    // equals its base. The other six languages of a row are not read by this function, so a
    // translation can be reworded without touching anything else in the row.
    return true;
}
// Nothing else calls the function, which is local to this file, so this line is what makes its
// rules binding. The message names both possible causes because the function returns a plain bool
// and cannot say which test failed. After adding or moving a row, compare the order of the rows
// with the order of the ErrorKind enumerators first; after editing a Portuguese text, compare it
// with the base at the head of the same row.
static_assert(error_kinds_are_complete(), "the error kinds are out of order, or a Portuguese text is not the base");

} // namespace

}  // namespace i18n::detail
