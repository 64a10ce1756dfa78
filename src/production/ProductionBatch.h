#pragma once
// A production run's batch, frozen at its start: the recipe, every table
// image and the firmware are read once into memory with a fingerprint, and
// every handset of the run gets exactly those bytes. A file changed on disk
// while the run goes is seen (and reported once) but not used: the next
// start reads it.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "production/Recipe.h"

namespace tavok {

struct ProductionBatch {
    Recipe recipe;              // as read at the start (nextSequence moves on, nothing else)
    QString recipePath;         // empty: the recipe was not read from a file
    QString recipeFingerprint;  // of the recipe the run follows
    // Of the recipe file as it was at the start (empty: there was none):
    // what an edit on disk is told by.
    QString recipeFileFingerprint;
    std::map<int, QByteArray> tables;          // catalogue index -> image
    std::map<int, QString> tableFingerprints;  // catalogue index -> fingerprint of that image
    QByteArray firmware;                       // empty: no firmware step
    QString firmwareFingerprint;

    // "菜品表=1a2b3c4d5e6f 菜品类别表=…": each table's short fingerprint by
    // its file's name, for the log.
    QString TablesCell() const;
    // One fingerprint over the whole batch (recipe, tables, firmware).
    QString Fingerprint() const;
};

// Reads the recipe's tables (from "TXT" of the working folder `appPath`) and
// firmware once. nullopt with `error` when one of them cannot be read.
std::optional<ProductionBatch> FreezeBatch(const QString& appPath, const Recipe& recipe, const QString& recipePath,
                                           QString* error);

// Watches the files a batch was read from. Each call says which of them
// differ on disk now from what the batch holds, each file once per run:
// "参数表 菜品表.TXT 在运行中被修改: 本次运行仍发送开始时读入的内容, 下次开始时生效".
class BatchWatch {
public:
    BatchWatch(const ProductionBatch& batch, QString appPath);
    QStringList NewChanges();

private:
    const ProductionBatch& m_batch;
    QString m_appPath;
    std::set<QString> m_reported;
};

}  // namespace tavok
