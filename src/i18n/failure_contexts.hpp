#pragma once

// The contexts that the program puts in front of a failure, each with its Portuguese text
// (the one the failure carries, with "{}" where a value goes: a path, a file name, a
// version) and its text in every language side by side. Failures raise a context by name:
//
//     .with_context(i18n::context(i18n::Context::could_not_read, core::display(path)))
//
// The tables are checked when they compile: a row without every language, an empty text,
// a translation whose values differ from its Portuguese text's, or a raise with the wrong
// number of values is a compile error.
#include "i18n/language.hpp"
#include "i18n/table_text.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace i18n {

// In the order of the table below.
enum class Context : std::uint8_t {
    task_ended_without_result,
    background_task_not_started,
    temp_folder_not_created,
    rollback_folder_not_created,
    rollback_copy_not_made,
    backup_not_saved,
    could_not_create,
    could_not_open,
    could_not_read,
    could_not_extract,
    could_not_empty,
    could_not_remove,
    could_not_save,
    could_not_move,
    invalid_manifest,
    digest_not_sha256,
    download_digest_mismatch,
    invalid_zip,
    unsafe_zip_path,
    empty_package,
    not_enough_space,
    unsafe_relative_path,
    invalid_relative_path,
    empty_relative_path,
    path_outside_folder,
    kept_package_mismatch,
    package_not_kept,
    not_a_folder,
    address_not_allowed,
    could_not_run,
    xdg_open_not_found,
    program_not_found,
    program_cannot_start_at_login,
    destination_not_a_folder,
    other_extension_in_folder,
    conflict_not_a_file,
    conflict_not_a_folder,
    folder_replaced,
    could_not_write,
    update_cancelled,
    copy_failed,
    copied_file_digest_mismatch,
    managed_file_without_backup,
    not_removed_not_a_file,
    rollback_not_created,
    rollback_not_restored,
    rollback_not_removed,
    interrupted_update_not_undone,
    rollback_failed,
    rate_limit_resets,
    response_too_long,
    length_differs_from_size,
    transfer_deadline,
    transfer_too_slow,
    redirect_leaves_https,
    interrupted_update_kept_aside,
    signature_missing,
    signature_not_downloaded,
    signature_unreadable,
    signature_unknown_key,
    signature_comment_altered,
    signature_other_release,
    signature_mismatch,
};

namespace detail {

// A context with its text in every language, in the order of `k_languages` (the base text
// itself for Brazilian Portuguese). Every translation has as many "{}" as the base, for the
// same values in the same order. A base that begins and ends with "{}" joins two messages
// into one: only its middle is translated, so its translations have that shape too.
struct FailureContextTexts {
    Context id;
    Text base;
    std::array<Text, k_language_count> by_language;
};

// Languages in table order: en, pt-br, es, ja, tr, zh, fr.
// clang-format off
inline constexpr FailureContextTexts k_failure_contexts[] = {
    // The jobs as the controller sees them.
    {Context::task_ended_without_result, "a tarefa terminou sem resultado", {{
        "the task ended without a result",
        "a tarefa terminou sem resultado",
        "la tarea terminó sin resultado",
        "タスクが結果を返さずに終了しました",
        "görev sonuç vermeden sona erdi",
        "任务结束但没有结果",
        "la tâche s'est terminée sans résultat",
    }}},
    {Context::background_task_not_started, "nao foi possivel iniciar a tarefa em segundo plano", {{
        "could not start the background task",
        "nao foi possivel iniciar a tarefa em segundo plano",
        "no se pudo iniciar la tarea en segundo plano",
        "バックグラウンドタスクを開始できませんでした",
        "arka plan görevi başlatılamadı",
        "无法启动后台任务",
        "impossible de démarrer la tâche en arrière-plan",
    }}},
    // Files and folders.
    {Context::temp_folder_not_created, "nao foi possivel criar diretorio temporario", {{
        "could not create a temporary folder",
        "nao foi possivel criar diretorio temporario",
        "no se pudo crear una carpeta temporal",
        "一時フォルダーを作成できませんでした",
        "geçici klasör oluşturulamadı",
        "无法创建临时文件夹",
        "impossible de créer un dossier temporaire",
    }}},
    {Context::rollback_folder_not_created, "nao foi possivel criar rollback temporario", {{
        "could not create the temporary folder for undoing changes",
        "nao foi possivel criar rollback temporario",
        "no se pudo crear la carpeta temporal para deshacer cambios",
        "変更を元に戻すための一時フォルダーを作成できませんでした",
        "değişiklikleri geri almak için geçici klasör oluşturulamadı",
        "无法创建用于撤销更改的临时文件夹",
        "impossible de créer le dossier temporaire d'annulation",
    }}},
    {Context::rollback_copy_not_made, "nao foi possivel criar rollback de {}", {{
        "could not keep a copy of {} for undoing changes",
        "nao foi possivel criar rollback de {}",
        "no se pudo guardar una copia de {} para deshacer cambios",
        "元に戻すための {} のコピーを作成できませんでした",
        "geri alma için {} dosyasının kopyası oluşturulamadı",
        "无法为撤销保留 {} 的副本",
        "impossible de garder une copie de {} pour l'annulation",
    }}},
    {Context::backup_not_saved, "nao foi possivel salvar backup de {}", {{
        "could not back up {}",
        "nao foi possivel salvar backup de {}",
        "no se pudo hacer una copia de seguridad de {}",
        "{} をバックアップできませんでした",
        "{} yedeklenemedi",
        "无法备份 {}",
        "impossible de sauvegarder {}",
    }}},
    {Context::could_not_create, "nao foi possivel criar {}", {{
        "could not create {}",
        "nao foi possivel criar {}",
        "no se pudo crear {}",
        "{} を作成できませんでした",
        "{} oluşturulamadı",
        "无法创建 {}",
        "impossible de créer {}",
    }}},
    {Context::could_not_open, "nao foi possivel abrir {}", {{
        "could not open {}",
        "nao foi possivel abrir {}",
        "no se pudo abrir {}",
        "{} を開けませんでした",
        "{} açılamadı",
        "无法打开 {}",
        "impossible d'ouvrir {}",
    }}},
    {Context::could_not_read, "nao foi possivel ler {}", {{
        "could not read {}",
        "nao foi possivel ler {}",
        "no se pudo leer {}",
        "{} を読み取れませんでした",
        "{} okunamadı",
        "无法读取 {}",
        "impossible de lire {}",
    }}},
    {Context::could_not_extract, "nao foi possivel extrair {}", {{
        "could not extract {}",
        "nao foi possivel extrair {}",
        "no se pudo extraer {}",
        "{} を展開できませんでした",
        "{} çıkarılamadı",
        "无法解压 {}",
        "impossible d'extraire {}",
    }}},
    {Context::could_not_empty, "nao foi possivel limpar {}", {{
        "could not empty {}",
        "nao foi possivel limpar {}",
        "no se pudo vaciar {}",
        "{} を空にできませんでした",
        "{} boşaltılamadı",
        "无法清空 {}",
        "impossible de vider {}",
    }}},
    {Context::could_not_remove, "nao foi possivel remover {}", {{
        "could not remove {}",
        "nao foi possivel remover {}",
        "no se pudo eliminar {}",
        "{} を削除できませんでした",
        "{} kaldırılamadı",
        "无法删除 {}",
        "impossible de supprimer {}",
    }}},
    {Context::could_not_save, "nao foi possivel salvar {}", {{
        "could not save {}",
        "nao foi possivel salvar {}",
        "no se pudo guardar {}",
        "{} を保存できませんでした",
        "{} kaydedilemedi",
        "无法保存 {}",
        "impossible d'enregistrer {}",
    }}},
    {Context::could_not_move, "nao foi possivel mover {} para {}", {{
        "could not move {} to {}",
        "nao foi possivel mover {} para {}",
        "no se pudo mover {} a {}",
        "{} を {} に移動できませんでした",
        "{} öğesi {} konumuna taşınamadı",
        "无法将 {} 移动到 {}",
        "impossible de déplacer {} vers {}",
    }}},
    {Context::invalid_manifest, "manifest invalido em {}", {{
        "invalid manifest in {}",
        "manifest invalido em {}",
        "manifiesto no válido en {}",
        "{} のマニフェストが無効です",
        "{} içindeki manifest geçersiz",
        "{} 中的清单无效",
        "manifeste invalide dans {}",
    }}},
    // The package.
    {Context::digest_not_sha256, "digest do release nao usa sha256: {}", {{
        "the release's digest is not SHA-256: {}",
        "digest do release nao usa sha256: {}",
        "el resumen de la versión no usa SHA-256: {}",
        "リリースのダイジェストが SHA-256 ではありません: {}",
        "sürümün özeti SHA-256 değil: {}",
        "发行版的摘要不是 SHA-256：{}",
        "l'empreinte de la version n'est pas en SHA-256 : {}",
    }}},
    {Context::download_digest_mismatch, "sha256 do download nao confere", {{
        "the download's SHA-256 does not match",
        "sha256 do download nao confere",
        "el SHA-256 de la descarga no coincide",
        "ダウンロードの SHA-256 が一致しません",
        "indirmenin SHA-256 değeri eşleşmiyor",
        "下载内容的 SHA-256 不匹配",
        "le SHA-256 du téléchargement ne correspond pas",
    }}},
    {Context::invalid_zip, "zip invalido", {{
        "invalid zip archive",
        "zip invalido",
        "archivo zip no válido",
        "zip アーカイブが無効です",
        "geçersiz zip arşivi",
        "无效的 zip 压缩包",
        "archive zip invalide",
    }}},
    {Context::unsafe_zip_path, "zip contem caminho inseguro: {}", {{
        "the zip archive contains an unsafe path: {}",
        "zip contem caminho inseguro: {}",
        "el archivo zip contiene una ruta insegura: {}",
        "zip アーカイブに安全でないパスがあります: {}",
        "zip arşivi güvenli olmayan bir yol içeriyor: {}",
        "zip 压缩包包含不安全的路径：{}",
        "l'archive zip contient un chemin dangereux : {}",
    }}},
    {Context::empty_package, "pacote da extensao esta vazio", {{
        "the extension package is empty",
        "pacote da extensao esta vazio",
        "el paquete de la extensión está vacío",
        "拡張機能のパッケージが空です",
        "eklenti paketi boş",
        "扩展包为空",
        "le paquet de l'extension est vide",
    }}},
    {Context::not_enough_space, "espaco livre insuficiente em {}", {{
        "not enough free space in {}",
        "espaco livre insuficiente em {}",
        "no hay suficiente espacio libre en {}",
        "空き容量が足りません: {}",
        "yeterli boş alan yok: {}",
        "可用空间不足：{}",
        "espace libre insuffisant dans {}",
    }}},
    {Context::unsafe_relative_path, "caminho relativo inseguro: {}", {{
        "unsafe relative path: {}",
        "caminho relativo inseguro: {}",
        "ruta relativa insegura: {}",
        "安全でない相対パス: {}",
        "güvenli olmayan göreli yol: {}",
        "不安全的相对路径：{}",
        "chemin relatif dangereux : {}",
    }}},
    {Context::invalid_relative_path, "caminho relativo invalido: {}", {{
        "invalid relative path: {}",
        "caminho relativo invalido: {}",
        "ruta relativa no válida: {}",
        "無効な相対パス: {}",
        "geçersiz göreli yol: {}",
        "无效的相对路径：{}",
        "chemin relatif invalide : {}",
    }}},
    {Context::empty_relative_path, "caminho relativo vazio", {{
        "empty relative path",
        "caminho relativo vazio",
        "ruta relativa vacía",
        "相対パスが空です",
        "göreli yol boş",
        "相对路径为空",
        "chemin relatif vide",
    }}},
    {Context::path_outside_folder, "caminho {} nao esta dentro de {}", {{
        "the path {} is not inside {}",
        "caminho {} nao esta dentro de {}",
        "la ruta {} no está dentro de {}",
        "パス {} は {} の中にありません",
        "{} yolu {} içinde değil",
        "路径 {} 不在 {} 中",
        "le chemin {} n'est pas dans {}",
    }}},
    {Context::kept_package_mismatch, "pacote guardado nao confere: {}", {{
        "the kept package does not match its digest: {}",
        "pacote guardado nao confere: {}",
        "el paquete guardado no coincide con su resumen: {}",
        "保管したパッケージがダイジェストと一致しません: {}",
        "saklanan paket özetiyle eşleşmiyor: {}",
        "保留的包与其摘要不匹配：{}",
        "le paquet conservé ne correspond pas à son empreinte : {}",
    }}},
    {Context::package_not_kept, "nao foi possivel guardar o pacote {}", {{
        "could not keep the package {}",
        "nao foi possivel guardar o pacote {}",
        "no se pudo conservar el paquete {}",
        "パッケージ {} を保管できませんでした",
        "{} paketi saklanamadı",
        "无法保留包 {}",
        "impossible de conserver le paquet {}",
    }}},
    // Handing an address or a folder to the desktop.
    {Context::not_a_folder, "nao e uma pasta: {}", {{
        "not a folder: {}",
        "nao e uma pasta: {}",
        "no es una carpeta: {}",
        "フォルダーではありません: {}",
        "bir klasör değil: {}",
        "不是文件夹：{}",
        "ce n'est pas un dossier : {}",
    }}},
    {Context::address_not_allowed, "endereco nao permitido: {}", {{
        "address not allowed: {}",
        "endereco nao permitido: {}",
        "dirección no permitida: {}",
        "許可されていないアドレス: {}",
        "izin verilmeyen adres: {}",
        "不允许的地址：{}",
        "adresse non autorisée : {}",
    }}},
    {Context::could_not_run, "falha ao executar {}", {{
        "could not run {}",
        "falha ao executar {}",
        "no se pudo ejecutar {}",
        "{} を実行できませんでした",
        "{} çalıştırılamadı",
        "无法运行 {}",
        "impossible d'exécuter {}",
    }}},
    {Context::xdg_open_not_found, "xdg-open nao encontrado", {{
        "xdg-open not found",
        "xdg-open nao encontrado",
        "no se encontró xdg-open",
        "xdg-open が見つかりません",
        "xdg-open bulunamadı",
        "找不到 xdg-open",
        "xdg-open introuvable",
    }}},
    // Starting at login.
    {Context::program_not_found, "nao foi possivel localizar o programa", {{
        "could not find where the program itself is",
        "nao foi possivel localizar o programa",
        "no se pudo localizar el propio programa",
        "プログラム自身の場所を特定できませんでした",
        "programın kendi konumu bulunamadı",
        "无法确定程序自身的位置",
        "impossible de localiser le programme lui-même",
    }}},
    {Context::program_cannot_start_at_login, "o programa nao pode ser iniciado com a sessao: {}", {{
        "the program cannot be started at login: {}",
        "o programa nao pode ser iniciado com a sessao: {}",
        "el programa no se puede iniciar al iniciar sesión: {}",
        "ログイン時にプログラムを起動できません: {}",
        "program oturum açılışında başlatılamıyor: {}",
        "无法在登录时启动程序：{}",
        "le programme ne peut pas être lancé à l'ouverture de session : {}",
    }}},
    // The extension folder.
    {Context::destination_not_a_folder, "destino nao e uma pasta: {}", {{
        "the destination is not a folder: {}",
        "destino nao e uma pasta: {}",
        "el destino no es una carpeta: {}",
        "保存先がフォルダーではありません: {}",
        "hedef bir klasör değil: {}",
        "目标不是文件夹：{}",
        "la destination n'est pas un dossier : {}",
    }}},
    {Context::other_extension_in_folder, "a pasta {} contem a extensao {} e nao {}; nada foi alterado", {{
        "the folder {} holds the extension {}, not {}; nothing was changed",
        "a pasta {} contem a extensao {} e nao {}; nada foi alterado",
        "la carpeta {} contiene la extensión {}, no {}; no se cambió nada",
        "フォルダー {} には拡張機能 {} があり、{} ではありません。何も変更していません",
        "{} klasöründe {} eklentisi var, {} değil; hiçbir şey değiştirilmedi",
        "文件夹 {} 中是扩展 {}，而不是 {}；未做任何更改",
        "le dossier {} contient l'extension {} et non {} ; rien n'a été modifié",
    }}},
    {Context::conflict_not_a_file, "conflito: {} ja existe e nao e arquivo", {{
        "conflict: {} already exists and is not a file",
        "conflito: {} ja existe e nao e arquivo",
        "conflicto: {} ya existe y no es un archivo",
        "競合: {} は既に存在し、ファイルではありません",
        "çakışma: {} zaten var ve bir dosya değil",
        "冲突：{} 已存在且不是文件",
        "conflit : {} existe déjà et n'est pas un fichier",
    }}},
    {Context::conflict_not_a_folder, "conflito: {} ja existe e nao e pasta", {{
        "conflict: {} already exists and is not a folder",
        "conflito: {} ja existe e nao e pasta",
        "conflicto: {} ya existe y no es una carpeta",
        "競合: {} は既に存在し、フォルダーではありません",
        "çakışma: {} zaten var ve bir klasör değil",
        "冲突：{} 已存在且不是文件夹",
        "conflit : {} existe déjà et n'est pas un dossier",
    }}},
    {Context::folder_replaced, "{} deixou de ser uma pasta durante a atualizacao; nada foi gravado atraves dele", {{
        "{} stopped being a folder during the update; nothing was written through it",
        "{} deixou de ser uma pasta durante a atualizacao; nada foi gravado atraves dele",
        "{} dejó de ser una carpeta durante la actualización; no se escribió nada a través de él",
        "{} は更新中にフォルダーではなくなりました。それを通しては何も書き込まれていません",
        "{} güncelleme sırasında klasör olmaktan çıktı; onun üzerinden hiçbir şey yazılmadı",
        "{} 在更新期间不再是文件夹；没有通过它写入任何内容",
        "{} a cessé d'être un dossier pendant la mise à jour ; rien n'a été écrit à travers lui",
    }}},
    {Context::could_not_write, "nao foi possivel gravar {}", {{
        "could not write {} to the disk",
        "nao foi possivel gravar {}",
        "no se pudo escribir {} en el disco",
        "{} をディスクに書き込めませんでした",
        "{} diske yazılamadı",
        "无法将 {} 写入磁盘",
        "impossible d'écrire {} sur le disque",
    }}},
    {Context::update_cancelled, "atualizacao cancelada", {{
        "the update was cancelled",
        "atualizacao cancelada",
        "se canceló la actualización",
        "更新を取り消しました",
        "güncelleme iptal edildi",
        "更新已取消",
        "la mise à jour a été annulée",
    }}},
    {Context::copy_failed, "falha ao copiar {} para {}", {{
        "failed to copy {} to {}",
        "falha ao copiar {} para {}",
        "no se pudo copiar {} a {}",
        "{} を {} にコピーできませんでした",
        "{} dosyası {} konumuna kopyalanamadı",
        "无法将 {} 复制到 {}",
        "échec de la copie de {} vers {}",
    }}},
    {Context::copied_file_digest_mismatch, "arquivo copiado com hash inesperado: {}", {{
        "a copied file has an unexpected digest: {}",
        "arquivo copiado com hash inesperado: {}",
        "un archivo copiado tiene un hash inesperado: {}",
        "コピーしたファイルのハッシュが想定と異なります: {}",
        "kopyalanan dosyanın özeti beklenmedik: {}",
        "复制的文件哈希值异常：{}",
        "un fichier copié a une empreinte inattendue : {}",
    }}},
    {Context::managed_file_without_backup, "arquivo gerenciado sem backup: {}", {{
        "a managed file disappeared before it could be copied: {}",
        "arquivo gerenciado sem backup: {}",
        "un archivo gestionado desapareció antes de poder copiarse: {}",
        "管理対象のファイルがコピー前に消えました: {}",
        "yönetilen bir dosya kopyalanamadan kayboldu: {}",
        "受管理的文件在复制前消失：{}",
        "un fichier géré a disparu avant d'être copié : {}",
    }}},
    {Context::not_removed_not_a_file, "nao removido porque nao e arquivo: {}", {{
        "not removed because it is not a file: {}",
        "nao removido porque nao e arquivo: {}",
        "no se eliminó porque no es un archivo: {}",
        "ファイルではないため削除しませんでした: {}",
        "dosya olmadığı için kaldırılmadı: {}",
        "未删除，因为它不是文件：{}",
        "non supprimé car ce n'est pas un fichier : {}",
    }}},
    // Undoing a failed update.
    {Context::rollback_not_created, "rollback nao criou {}", {{
        "undoing the changes could not create {}",
        "rollback nao criou {}",
        "al deshacer los cambios no se pudo crear {}",
        "変更を元に戻す際に {} を作成できませんでした",
        "değişiklikler geri alınırken {} oluşturulamadı",
        "撤销更改时无法创建 {}",
        "l'annulation n'a pas pu créer {}",
    }}},
    {Context::rollback_not_restored, "rollback nao restaurou {} para {}", {{
        "undoing the changes could not restore {} to {}",
        "rollback nao restaurou {} para {}",
        "al deshacer los cambios no se pudo restaurar {} en {}",
        "変更を元に戻す際に {} を {} に復元できませんでした",
        "değişiklikler geri alınırken {} dosyası {} konumuna geri yüklenemedi",
        "撤销更改时无法将 {} 恢复到 {}",
        "l'annulation n'a pas pu restaurer {} vers {}",
    }}},
    {Context::rollback_not_removed, "rollback nao removeu {}", {{
        "undoing the changes could not remove {}",
        "rollback nao removeu {}",
        "al deshacer los cambios no se pudo eliminar {}",
        "変更を元に戻す際に {} を削除できませんでした",
        "değişiklikler geri alınırken {} kaldırılamadı",
        "撤销更改时无法删除 {}",
        "l'annulation n'a pas pu supprimer {}",
    }}},
    {Context::interrupted_update_not_undone, "nao foi possivel desfazer a atualizacao interrompida", {{
        "could not undo the interrupted update",
        "nao foi possivel desfazer a atualizacao interrompida",
        "no se pudo deshacer la actualización interrumpida",
        "中断された更新を元に戻せませんでした",
        "yarıda kalan güncelleme geri alınamadı",
        "无法撤销中断的更新",
        "impossible d'annuler la mise à jour interrompue",
    }}},
    {Context::rollback_failed, "{}; rollback falhou: {}", {{
        "{}; undoing the changes failed: {}",
        "{}; rollback falhou: {}",
        "{}; no se pudieron deshacer los cambios: {}",
        "{}。変更を元に戻せませんでした: {}",
        "{}; değişiklikler geri alınamadı: {}",
        "{}；撤销更改失败：{}",
        "{} ; l'annulation a échoué : {}",
    }}},
    // What a user can do about a refused query.
    {Context::rate_limit_resets, "o limite de consultas do GitHub se renova em {} (hora local)", {{
        "the GitHub rate limit resets at {} (local time)",
        "o limite de consultas do GitHub se renova em {} (hora local)",
        "el límite de consultas de GitHub se restablece el {} (hora local)",
        "GitHub のリクエスト制限は {}（現地時刻）にリセットされます",
        "GitHub istek sınırı {} (yerel saat) itibarıyla sıfırlanır",
        "GitHub 的请求限额将于 {}（本地时间）重置",
        "la limite de requêtes de GitHub sera réinitialisée le {} (heure locale)",
    }}},
    // The limits of a transfer, each named with its value and the address.
    {Context::response_too_long, "a resposta passa de {} bytes ({})", {{
        "the response is longer than {} bytes ({})",
        "a resposta passa de {} bytes ({})",
        "la respuesta supera los {} bytes ({})",
        "応答が {} バイトを超えています ({})",
        "yanıt {} baytı aşıyor ({})",
        "响应超过 {} 字节（{}）",
        "la réponse dépasse {} octets ({})",
    }}},
    {Context::length_differs_from_size, "o download anuncia {} bytes, mas o release diz {} bytes ({})", {{
        "the download announces {} bytes, but the release says {} bytes ({})",
        "o download anuncia {} bytes, mas o release diz {} bytes ({})",
        "la descarga anuncia {} bytes, pero la versión indica {} bytes ({})",
        "ダウンロードは {} バイトと通知していますが、リリースでは {} バイトです ({})",
        "indirme {} bayt bildiriyor, ancak sürüm {} bayt diyor ({})",
        "下载声明为 {} 字节，但发行版标明 {} 字节（{}）",
        "le téléchargement annonce {} octets, mais la version en indique {} ({})",
    }}},
    {Context::transfer_deadline, "a transferencia nao terminou em {} ({})", {{
        "the transfer did not finish within {} ({})",
        "a transferencia nao terminou em {} ({})",
        "la transferencia no terminó en {} ({})",
        "転送が {} 以内に終わりませんでした ({})",
        "aktarım {} içinde bitmedi ({})",
        "传输未在 {} 内完成（{}）",
        "le transfert ne s'est pas terminé en {} ({})",
    }}},
    {Context::transfer_too_slow, "transferencia lenta demais: menos de {} bytes/s por {} ({})", {{
        "the transfer was too slow: less than {} bytes/s for {} ({})",
        "transferencia lenta demais: menos de {} bytes/s por {} ({})",
        "la transferencia fue demasiado lenta: menos de {} bytes/s durante {} ({})",
        "転送が遅すぎます: {} バイト/秒未満の状態が {} 続きました ({})",
        "aktarım çok yavaş: {} bayt/sn altında, {} boyunca ({})",
        "传输过慢：低于 {} 字节/秒，持续 {}（{}）",
        "le transfert était trop lent : moins de {} octets/s pendant {} ({})",
    }}},
    {Context::redirect_leaves_https, "redirecionamento de https para {} recusado ({})", {{
        "refused a redirect from https to {} ({})",
        "redirecionamento de https para {} recusado ({})",
        "se rechazó una redirección de https a {} ({})",
        "https から {} へのリダイレクトを拒否しました ({})",
        "https adresinden {} adresine yönlendirme reddedildi ({})",
        "已拒绝从 https 重定向到 {}（{}）",
        "redirection de https vers {} refusée ({})",
    }}},
    // An interrupted update that two starts could not end: moved out of the way, for the
    // user to look at.
    {Context::interrupted_update_kept_aside, "o que a atualizacao interrompida deixou foi guardado em {}", {{
        "what the interrupted update left was kept in {}",
        "o que a atualizacao interrompida deixou foi guardado em {}",
        "lo que dejó la actualización interrumpida se guardó en {}",
        "中断された更新が残したものは {} に保存しました",
        "yarıda kalan güncellemeden kalanlar {} konumunda saklandı",
        "中断的更新留下的内容已保存在 {}",
        "ce que la mise à jour interrompue a laissé a été conservé dans {}",
    }}},
    // Publisher signatures: each refusal stops the update before the package is extracted.
    {Context::signature_missing, "o release nao traz a assinatura do publicador {}", {{
        "the release does not carry the publisher's signature {}",
        "o release nao traz a assinatura do publicador {}",
        "la versión no incluye la firma del editor {}",
        "リリースに発行元の署名 {} がありません",
        "sürüm, yayıncının {} imzasını içermiyor",
        "发行版没有附带发布者签名 {}",
        "la version ne contient pas la signature de l'éditeur {}",
    }}},
    {Context::signature_not_downloaded, "nao foi possivel baixar a assinatura do publicador", {{
        "could not download the publisher's signature",
        "nao foi possivel baixar a assinatura do publicador",
        "no se pudo descargar la firma del editor",
        "発行元の署名をダウンロードできませんでした",
        "yayıncının imzası indirilemedi",
        "无法下载发布者签名",
        "impossible de télécharger la signature de l'éditeur",
    }}},
    {Context::signature_unreadable, "assinatura do publicador ilegivel", {{
        "the publisher's signature cannot be read",
        "assinatura do publicador ilegivel",
        "la firma del editor no se puede leer",
        "発行元の署名を読み取れません",
        "yayıncının imzası okunamıyor",
        "无法读取发布者签名",
        "la signature de l'éditeur est illisible",
    }}},
    {Context::signature_unknown_key, "pacote assinado por uma chave desconhecida: {}", {{
        "the package is signed by an unknown key: {}",
        "pacote assinado por uma chave desconhecida: {}",
        "el paquete está firmado con una clave desconocida: {}",
        "パッケージは不明な鍵で署名されています: {}",
        "paket bilinmeyen bir anahtarla imzalanmış: {}",
        "软件包由未知密钥签名：{}",
        "le paquet est signé par une clé inconnue : {}",
    }}},
    {Context::signature_comment_altered, "o comentario confiavel da assinatura foi alterado", {{
        "the signature's trusted comment has been altered",
        "o comentario confiavel da assinatura foi alterado",
        "el comentario de confianza de la firma ha sido alterado",
        "署名の信頼済みコメントが改変されています",
        "imzanın güvenilir yorumu değiştirilmiş",
        "签名的可信注释已被篡改",
        "le commentaire de confiance de la signature a été modifié",
    }}},
    {Context::signature_other_release, "a assinatura e de outro release: {}", {{
        "the signature belongs to another release: {}",
        "a assinatura e de outro release: {}",
        "la firma pertenece a otra versión: {}",
        "署名は別のリリースのものです: {}",
        "imza başka bir sürüme ait: {}",
        "签名属于另一个发行版：{}",
        "la signature appartient à une autre version : {}",
    }}},
    {Context::signature_mismatch, "assinatura do publicador nao confere com o pacote", {{
        "the publisher's signature does not match the package",
        "assinatura do publicador nao confere com o pacote",
        "la firma del editor no coincide con el paquete",
        "発行元の署名がパッケージと一致しません",
        "yayıncının imzası paketle eşleşmiyor",
        "发布者签名与软件包不符",
        "la signature de l'éditeur ne correspond pas au paquet",
    }}},
};
// clang-format on

[[nodiscard]] constexpr bool is_join(std::string_view pattern)
{
    return placeholder_count(pattern) == 2 && pattern.starts_with("{}") && pattern.ends_with("{}");
}

[[nodiscard]] consteval bool contexts_are_well_formed()
{
    for (std::size_t i = 0; i < std::size(k_failure_contexts); ++i) {
        const FailureContextTexts& row = k_failure_contexts[i];
        if (static_cast<std::size_t>(row.id) != i) return false;
        if (row.by_language[index_of(Language::PtBr)] != row.base) return false;
        for (const Text& text : row.by_language) {
            if (placeholder_count(text) != placeholder_count(row.base)) return false;
            if (is_join(row.base) && !is_join(text)) return false;
        }
    }
    return true;
}
static_assert(contexts_are_well_formed(),
              "a failure context is out of order, or a translation does not match its base text's values");

void this_context_takes_another_number_of_values();

// A context checked at compile time against the number of values it is raised with, as
// std::format checks its format string.
template <std::size_t Values>
struct ContextWithValues {
    Context id;
    // NOLINTNEXTLINE(google-explicit-constructor): the point is to convert at the call.
    consteval ContextWithValues(Context context) : id(context)
    {
        // A context without a row reads past the table here, which does not compile either.
        if (placeholder_count(k_failure_contexts[static_cast<std::size_t>(context)].base) != Values)
            this_context_takes_another_number_of_values();
    }
};

[[nodiscard]] std::string fill_context(Context context, std::initializer_list<std::string_view> values);

} // namespace detail

// The failure message of `context` with its "{}"s filled by `values` in order: the same
// Portuguese text the program has always put into failures.
template <class... Values>
    requires(std::convertible_to<const Values&, std::string_view> && ...)
[[nodiscard]] std::string context(detail::ContextWithValues<sizeof...(Values)> context, const Values&... values)
{
    return detail::fill_context(context.id, {std::string_view(values)...});
}

// The Portuguese text of `context`, with its "{}"s.
[[nodiscard]] constexpr std::string_view base_text(Context context)
{
    return detail::k_failure_contexts[static_cast<std::size_t>(context)].base;
}

// The text of `context` in `language`, with its "{}"s.
[[nodiscard]] constexpr std::string_view context_text(Context context, Language language)
{
    return detail::k_failure_contexts[static_cast<std::size_t>(context)].by_language[index_of(language)];
}

// Every failure context, in table order.
[[nodiscard]] constexpr std::span<const detail::FailureContextTexts> failure_contexts()
{
    return detail::k_failure_contexts;
}

} // namespace i18n
