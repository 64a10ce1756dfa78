#pragma once
// A production recipe: what to do to every handset of a batch, kept as a
// small JSON file in the working folder so a batch can be prepared once and
// repeated. The next sequence part is written back to the file as numbers go
// into handsets.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "registry/RegistryStore.h"
#include "transfer/Catalogue.h"

namespace tavok {

struct Recipe {
    QString prefix;                   // serial number prefix (3 GBK bytes after normalising, as field 1027)
    QString middle;                   // middle part (4 bytes, field 1028)
    int nextSequence = 1;             // next sequence part (3 digits, "%03d"); advanced as numbers are used
    int lastSequence = 999;           // the last sequence part of the batch: the run ends after it
    QString userName, remark;         // for the registry
    QString companyName, companyTel;  // both empty: no company step
    bool allTables = true;            // every table, or only:
    QStringList tables;               // table names as tavokctl takes them
    enum class TableMode { Download, Sync } tableMode = TableMode::Download;
    bool verify = true;
    QString firmware;       // empty: no firmware step (a relative path is taken in the working folder)
    bool initHost = false;  // initialise the host unit first
    QString expectVersion;  // not empty: a handset whose program version differs is refused
    bool locked = false;    // the window changes its fields only after the delete password
};

// Reads a recipe. A key the recipe does not know, a value of the wrong type
// or an unreadable file is refused; `error` names the file and the key.
std::optional<Recipe> LoadRecipe(const QString& path, QString* error);
// The recipe as its JSON object (what SaveRecipe writes).
QJsonObject RecipeObject(const Recipe& recipe);
// The fingerprint of what the recipe asks, its next sequence left out (that
// one moves as the run goes).
QString RecipeFingerprint(const Recipe& recipe);
// Writes the recipe whole or not at all.
bool SaveRecipe(const Recipe& recipe, const QString& path, QString* error);
// A run's numbers going into handsets: `next` is merged into the recipe file
// as it is on disk now, under a lock shared with every other run on the same
// file. Only nextSequence changes (the other keys stay as the operator left
// them), it never goes backwards, and a recipe that was deleted is not made
// again. False with `error` when the file is gone or cannot be written.
bool WriteBackNextSequence(const QString& path, int next, QString* error);
// Fewer numbers than this left in the range: the check warns.
constexpr int kFewNumbersLeft = 10;

// The ten-byte serial number the recipe gives for `sequence`, as it goes into
// the handset (prefix, middle part, "%03d"); nullopt when a text has no GBK
// form.
std::optional<QByteArray> RecipeSerial(const Recipe& recipe, int sequence);
// The same as text (GBK decoded), for the registry and the log.
QString RecipeSerialText(const Recipe& recipe, int sequence);
// The batch's numbers, "KVR0001000..KVR0001999"; the message when they are
// used up.
QString RangeText(const Recipe& recipe);
QString RangeUsedUpText(const Recipe& recipe);

// The tables the recipe names, as the table selection (only tables that
// have a download); nullopt with `unknown` filled when a name is not one.
std::optional<TableSelection> RecipeTables(const Recipe& recipe, QStringList* unknown);
// The firmware file's full path (a relative one in the working folder `appPath`).
QString RecipeFirmwarePath(const QString& appPath, const Recipe& recipe);

struct RecipeCheck {
    QStringList errors;
    QStringList warnings;
    bool ok() const { return errors.isEmpty(); }
};

// Before the first handset, nothing sent: the table files linted (errors
// stop), the texts encodable in GBK and within their byte limits, the
// firmware file readable, the next serial number in range (one registered
// or reserved already is a warning: the run passes over it). Table files and a relative firmware path are
// taken in the working folder `appPath`.
RecipeCheck CheckRecipe(const QString& appPath, const Recipe& recipe, RegistryStore& store,
                        const RegistryConnection& connection);

}  // namespace tavok
