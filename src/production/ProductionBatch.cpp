/*
 * Builds a production batch by reading the recipe's selected tables and its firmware into memory
 * once, each with a fingerprint, and then watches those same files on disk. FreezeBatch fills a
 * ProductionBatch and gives up on the first file it cannot read. TablesCell and Fingerprint
 * summarise the batch. BatchWatch keeps a reference to that batch, so the batch must outlive it,
 * and compares each file's fingerprint on disk now with the one taken at the start.
 */
#include "production/ProductionBatch.h"

#include <QDir>
#include <QFileInfo>

#include "device/Fingerprint.h"
#include "device/OperatorFile.h"
#include "transfer/Catalogue.h"
#include "transfer/TableFile.h"
#include "transfer/TableFingerprint.h"
#include "transfer/Verify.h"

namespace tavok {

namespace {

// The read is capped at kMaxImageBytes. When a `why` is given, a failure copies the reader's
// reason into it.
std::optional<QByteArray> ReadFirmware(const QString& path, QString* why) {
    const OperatorFileRead read = ReadOperatorFile(path, kMaxImageBytes);
    if (!read.ok()) {
        if (why) *why = read.reason;
        return std::nullopt;
    }
    return read.bytes;
}

}  // namespace

// std::map yields the tables in ascending catalogue index. A batch with no tables gives an empty
// string.
QString ProductionBatch::TablesCell() const {
    QStringList cells;
    for (const auto& [entry, fingerprint] : tableFingerprints)
        cells << TableFileName(Catalogue()[entry]) + '=' + ShortFingerprint(fingerprint);
    return cells.join(' ');
}

// The input order is fixed (recipe, then the tables by index, then firmware), so equal batches
// give equal fingerprints. The " firmware=" part is appended even when there is no firmware, which
// leaves an empty fingerprint after it.
QString ProductionBatch::Fingerprint() const {
    QByteArray all = recipeFingerprint.toLatin1();
    for (const auto& [entry, fingerprint] : tableFingerprints)
        all += ' ' + QByteArray::number(entry) + '=' + fingerprint.toLatin1();
    all += " firmware=" + firmwareFingerprint.toLatin1();
    return tavok::Fingerprint(all);
}

std::optional<ProductionBatch> FreezeBatch(const QString& appPath, const Recipe& recipe, const QString& recipePath,
                                           QString* error) {
    ProductionBatch batch;
    batch.recipe = recipe;
    batch.recipePath = recipePath;
    batch.recipeFingerprint = RecipeFingerprint(recipe);
    // A recipe file that is missing or fails to load leaves recipeFileFingerprint empty, so
    // BatchWatch never watches that recipe.
    if (!recipePath.isEmpty())
        if (const std::optional<Recipe> onDisk = LoadRecipe(recipePath, nullptr))
            batch.recipeFileFingerprint = RecipeFingerprint(*onDisk);
    // The selection is indexed by catalogue entry, and nullopt means the recipe names a table that
    // is not allowed here.
    const auto select = RecipeTables(recipe, nullptr);
    if (!select) {
        if (error) *error = QStringLiteral("未知的或只能回读的参数表");
        return std::nullopt;
    }
    for (int entry = 0; entry < kTableCount; ++entry) {
        if (!(*select)[entry]) continue;
        const std::optional<QByteArray> image = FileTableImage(appPath, entry);
        // One unreadable table ends the freeze; no partial batch is returned.
        if (!image) {
            if (error)
                *error = QStringLiteral("无法读取参数表 %1 (%2)")
                             .arg(TableTitle(Catalogue()[entry]),
                                  QDir::toNativeSeparators(DownloadPath(appPath, Catalogue()[entry])));
            return std::nullopt;
        }
        batch.tables[entry] = *image;
        batch.tableFingerprints[entry] = tavok::Fingerprint(*image);
    }
    // Without a firmware name, firmware stays empty and so does its fingerprint, which is how
    // later code sees that there is no firmware step.
    if (!recipe.firmware.isEmpty()) {
        const QString path = RecipeFirmwarePath(appPath, recipe);
        QString why;
        const std::optional<QByteArray> firmware = ReadFirmware(path, &why);
        if (!firmware) {
            if (error) *error = QStringLiteral("无法读取升级程序文件 %1: %2").arg(QDir::toNativeSeparators(path), why);
            return std::nullopt;
        }
        batch.firmware = *firmware;
        batch.firmwareFingerprint = tavok::Fingerprint(*firmware);
    }
    return batch;
}

BatchWatch::BatchWatch(const ProductionBatch& batch, QString appPath) : m_batch(batch), m_appPath(std::move(appPath)) {}

// The labels in m_reported make each file come up once for the whole life of this watch, even if
// it changes again.
QStringList BatchWatch::NewChanges() {
    QStringList changes;
    const auto report = [&](const QString& what) {
        if (!m_reported.insert(what).second) return;
        changes << QStringLiteral("%1 在运行中被修改: 本次运行仍发送开始时读入的内容, 下次开始时生效").arg(what);
    };
    if (!m_batch.recipeFileFingerprint.isEmpty()) {
        const std::optional<Recipe> now = LoadRecipe(m_batch.recipePath, nullptr);
        // A recipe deleted or made unreadable has changed as well; only the
        // next sequence moves by itself.
        if (!now || RecipeFingerprint(*now) != m_batch.recipeFileFingerprint)
            report(QStringLiteral("配方 ") + QFileInfo(m_batch.recipePath).fileName());
    }
    // A table file that has been deleted or cannot be read counts as a change, the same as
    // different bytes.
    for (const auto& [entry, fingerprint] : m_batch.tableFingerprints) {
        const std::optional<QByteArray> image = FileTableImage(m_appPath, entry);
        if (!image || tavok::Fingerprint(*image) != fingerprint)
            report(QStringLiteral("参数表 ") + TableFileName(Catalogue()[entry]));
    }
    // The firmware path is worked out afresh from the frozen recipe on every call.
    if (!m_batch.firmware.isEmpty()) {
        const std::optional<QByteArray> firmware = ReadFirmware(RecipeFirmwarePath(m_appPath, m_batch.recipe), nullptr);
        if (!firmware || tavok::Fingerprint(*firmware) != m_batch.firmwareFingerprint)
            report(QStringLiteral("升级程序 ") + QFileInfo(m_batch.recipe.firmware).fileName());
    }
    return changes;
}

}  // namespace tavok
