/*
 * Reads, writes and checks production recipes kept as JSON files. LoadRecipe turns a size-capped
 * operator file into a Recipe: unknown keys and wrongly typed values are refused, and absent keys
 * keep the Recipe's defaults. RecipeObject goes the other way; SaveRecipe writes its output, and
 * RecipeFingerprint hashes it without nextSequence, so the fingerprint does not change as numbers
 * are used. WriteBackNextSequence changes only nextSequence in the file, under a lock file.
 * RecipeSerial and the text helpers build serial numbers from prefix, middle and sequence, and
 * CheckRecipe collects errors and warnings before a run, ending with a registry lookup of the next
 * number.
 */
#include "production/Recipe.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <cmath>

#include "commands/CompanyInfo.h"
#include "device/Fingerprint.h"
#include "device/Gbk.h"
#include "device/OperatorFile.h"
#include "registry/SerialCommands.h"
#include "transfer/Catalogue.h"
#include "transfer/TableCheck.h"

namespace tavok {

namespace {

// Upper bound for both sequence fields; RecipeObject leaves lastSequence out of the JSON when it
// equals this value.
constexpr int kMaxSequence = 999;
// A recipe is a few hundred bytes of JSON; anything near this is no recipe.
constexpr std::int64_t kMaxRecipeBytes = 1024 * 1024;

// Any mode other than Sync is written as "download".
const char* TableModeName(Recipe::TableMode mode) {
    return mode == Recipe::TableMode::Sync ? "sync" : "download";
}

// Names only the file, not its folder, then the quoted key and the complaint, e.g. `recipe.json:
// "verify" 应为 true 或 false`.
QString KeyError(const QString& path, const QString& key, const QString& what) {
    return QStringLiteral("%1: \"%2\" %3").arg(QFileInfo(path).fileName(), key, what);
}

}  // namespace

// The first problem found ends the read: nullopt is returned and `*error` (when given) holds why.
// The order is unknown keys, texts, flags, the two sequences, tableMode, tables.
std::optional<Recipe> LoadRecipe(const QString& path, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<Recipe> {
        if (error) *error = why;
        return std::nullopt;
    };
    const OperatorFileRead file = ReadOperatorFile(path, kMaxRecipeBytes);
    if (!file.ok()) return fail(file.message);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1: 不是有效的 JSON (第 %2 个字符: %3)")
                        .arg(QFileInfo(path).fileName())
                        .arg(parse.offset)
                        .arg(parse.errorString()));
    if (!doc.isObject()) return fail(QStringLiteral("%1: 应为 JSON 对象").arg(QFileInfo(path).fileName()));
    const QJsonObject o = doc.object();

    Recipe r;
    // An absent key returns true and leaves the default in place; a present value that is not a
    // string, JSON null included, fails.
    const auto text = [&](const char* key, QString& into) -> bool {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return true;
        if (!v.isString()) return false;
        into = v.toString();
        return true;
    };
    const auto flag = [&](const char* key, bool& into) -> bool {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return true;
        if (!v.isBool()) return false;
        into = v.toBool();
        return true;
    };
    struct TextKey {
        const char* key;
        QString* into;
    };
    // Pairs each text key with its field so one loop below reads and checks all eight.
    const TextKey texts[] = {{"prefix", &r.prefix},           {"middle", &r.middle},
                             {"userName", &r.userName},       {"remark", &r.remark},
                             {"companyName", &r.companyName}, {"companyTel", &r.companyTel},
                             {"firmware", &r.firmware},       {"expectVersion", &r.expectVersion}};
    // Must list every key read below and every key RecipeObject writes; a misspelt key refuses the
    // whole file rather than being ignored.
    const QStringList known = {"prefix", "middle",      "nextSequence", "lastSequence",  "userName",
                               "remark", "companyName", "companyTel",   "tables",        "tableMode",
                               "verify", "firmware",    "initHost",     "expectVersion", "locked"};
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key())) return fail(KeyError(path, it.key(), QStringLiteral("不是配方的项")));
    for (const TextKey& t : texts)
        if (!text(t.key, *t.into)) return fail(KeyError(path, t.key, QStringLiteral("应为文字")));
    if (!flag("verify", r.verify)) return fail(KeyError(path, "verify", QStringLiteral("应为 true 或 false")));
    if (!flag("initHost", r.initHost)) return fail(KeyError(path, "initHost", QStringLiteral("应为 true 或 false")));
    if (!flag("locked", r.locked)) return fail(KeyError(path, "locked", QStringLiteral("应为 true 或 false")));

    // Any whole number within ±1e9 is accepted, which keeps the int cast from overflowing; whether
    // it lies in 0..kMaxSequence is left to CheckRecipe. 12.5 and 2e9 are both refused.
    if (const QJsonValue v = o.value(QLatin1String("nextSequence")); !v.isUndefined()) {
        const double d = v.toDouble(-1);
        if (!v.isDouble() || std::abs(d) > 1e9 || d != std::floor(d))
            return fail(KeyError(path, "nextSequence", QStringLiteral("应为整数")));
        r.nextSequence = static_cast<int>(d);
    }
    // Unlike nextSequence, lastSequence must already be a whole number from 0 to kMaxSequence
    // here.
    if (const QJsonValue v = o.value(QLatin1String("lastSequence")); !v.isUndefined()) {
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 0 || d > kMaxSequence || d != std::floor(d))
            return fail(KeyError(path, "lastSequence", QStringLiteral("应为 0 到 %1 的整数").arg(kMaxSequence)));
        r.lastSequence = static_cast<int>(d);
    }
    if (const QJsonValue v = o.value(QLatin1String("tableMode")); !v.isUndefined()) {
        // Compares against string values, so a number, bool or other string all fall to the error
        // branch.
        if (v == QJsonValue(QStringLiteral("download")))
            r.tableMode = Recipe::TableMode::Download;
        else if (v == QJsonValue(QStringLiteral("sync")))
            r.tableMode = Recipe::TableMode::Sync;
        else
            return fail(KeyError(path, "tableMode", QStringLiteral("应为 \"download\" 或 \"sync\"")));
    }
    // "all" selects every table; an array clears allTables and appends each name, so an empty
    // array is valid and means no tables (CheckRecipe warns about that).
    if (const QJsonValue v = o.value(QLatin1String("tables")); !v.isUndefined()) {
        const QString tablesType = QStringLiteral("应为 \"all\" 或参数表名称的数组");
        if (v.isString()) {
            if (v.toString() != QLatin1String("all")) return fail(KeyError(path, "tables", tablesType));
            r.allTables = true;
        } else if (v.isArray()) {
            r.allTables = false;
            for (const QJsonValue& name : v.toArray()) {
                if (!name.isString()) return fail(KeyError(path, "tables", tablesType));
                r.tables << name.toString();
            }
        } else {
            return fail(KeyError(path, "tables", tablesType));
        }
    }
    return r;
}

namespace {
// The error carries the full path, not just the file name as KeyError gives.
bool WriteRecipeObject(const QString& path, const QJsonObject& o, QString* error) {
    QString why;
    if (WriteWholeFile(path, QJsonDocument(o).toJson(QJsonDocument::Indented), false, &why)) return true;
    if (error) *error = QStringLiteral("%1: %2").arg(path, why);
    return false;
}
}  // namespace

// Most keys are always written; lastSequence only when not kMaxSequence, expectVersion only when
// non-empty, locked only when true. Every key is in LoadRecipe's known list, so this output loads
// back.
QJsonObject RecipeObject(const Recipe& recipe) {
    QJsonObject o;
    o.insert(QStringLiteral("prefix"), recipe.prefix);
    o.insert(QStringLiteral("middle"), recipe.middle);
    o.insert(QStringLiteral("nextSequence"), recipe.nextSequence);
    if (recipe.lastSequence != kMaxSequence) o.insert(QStringLiteral("lastSequence"), recipe.lastSequence);
    o.insert(QStringLiteral("userName"), recipe.userName);
    o.insert(QStringLiteral("remark"), recipe.remark);
    o.insert(QStringLiteral("companyName"), recipe.companyName);
    o.insert(QStringLiteral("companyTel"), recipe.companyTel);
    if (recipe.allTables)
        o.insert(QStringLiteral("tables"), QStringLiteral("all"));
    else
        o.insert(QStringLiteral("tables"), QJsonArray::fromStringList(recipe.tables));
    o.insert(QStringLiteral("tableMode"), QLatin1String(TableModeName(recipe.tableMode)));
    o.insert(QStringLiteral("verify"), recipe.verify);
    o.insert(QStringLiteral("firmware"), recipe.firmware);
    o.insert(QStringLiteral("initHost"), recipe.initHost);
    if (!recipe.expectVersion.isEmpty()) o.insert(QStringLiteral("expectVersion"), recipe.expectVersion);
    if (recipe.locked) o.insert(QStringLiteral("locked"), true);
    return o;
}

bool SaveRecipe(const Recipe& recipe, const QString& path, QString* error) {
    return WriteRecipeObject(path, RecipeObject(recipe), error);
}

// Dropping nextSequence means two recipes that differ only in progress fingerprint alike;
// QJsonObject keeps its keys sorted, so the compact bytes depend only on the values.
QString RecipeFingerprint(const Recipe& recipe) {
    QJsonObject o = RecipeObject(recipe);
    o.remove(QStringLiteral("nextSequence"));
    return Fingerprint(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool WriteBackNextSequence(const QString& path, int next, QString* error) {
    // One run at a time on the file: two runs sharing a recipe never write
    // over each other's numbers.
    QLockFile lock(path + QStringLiteral(".lock"));
    // Waits up to 5000 ms for the lock; QLockFile releases it when `lock` goes out of scope on
    // every return below.
    if (!lock.tryLock(5000)) {
        if (error) *error = QStringLiteral("%1: 配方文件正被另一个生产运行使用").arg(QFileInfo(path).fileName());
        return false;
    }
    // The file is read again under the lock, so edits made on disk since the run started are kept
    // and only nextSequence changes.
    const OperatorFileRead file = ReadOperatorFile(path, kMaxRecipeBytes);
    if (!file.ok()) {
        // A recipe deleted (or replaced by something else) meanwhile is not
        // made again behind the operator's back.
        if (error) *error = file.message;
        return false;
    }
    QJsonParseError parse{};
    QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error) *error = QStringLiteral("%1: 不是有效的配方, 下一个序号未写回").arg(QFileInfo(path).fileName());
        return false;
    }
    QJsonObject o = doc.object();
    // A missing or non-integer value counts as 0, so any positive `next` is then written.
    const int onDisk = o.value(QLatin1String("nextSequence")).toInt(0);
    // E.g. the file says 42 and this run reaches 40: nothing is written and the call still reports
    // success.
    if (onDisk >= next) return true;  // never backwards: another run went further
    o.insert(QStringLiteral("nextSequence"), next);
    return WriteRecipeObject(path, o, error);
}

// Fails when either part cannot be normalised; the sequence is padded on the left with '0' to
// kSequenceWidth characters (7 becomes "007" at a width of 3), and a longer number is not cut.
std::optional<QByteArray> RecipeSerial(const Recipe& recipe, int sequence) {
    const auto prefix = NormaliseSerialPart(recipe.prefix, "000", kPrefixWidth);
    const auto middle = NormaliseSerialPart(recipe.middle, "0001", kMiddleWidth);
    if (!prefix || !middle) return std::nullopt;
    return *prefix + *middle + QByteArray::number(sequence).rightJustified(kSequenceWidth, '0');
}

// Always starts at sequence 0, not at nextSequence; when the parts cannot be made both ends are
// empty and the text is just "..".
QString RangeText(const Recipe& recipe) {
    return RecipeSerialText(recipe, 0) + QStringLiteral("..") + RecipeSerialText(recipe, recipe.lastSequence);
}

QString RangeUsedUpText(const Recipe& recipe) {
    return QStringLiteral("序号范围已用完: 最后一个串号是 %1 (配方的 lastSequence), 本批次结束")
        .arg(RecipeSerialText(recipe, recipe.lastSequence));
}

// An empty QString means no serial could be built, which CheckRecipe treats as already reported.
QString RecipeSerialText(const Recipe& recipe, int sequence) {
    const auto serial = RecipeSerial(recipe, sequence);
    return serial ? FromGbk(*serial) : QString();
}

// With allTables, every catalogue entry that has a download is chosen and the names are ignored.
// Otherwise names that are unknown or read-back only are collected; without `unknown` they are
// just left out and a selection is still returned.
std::optional<TableSelection> RecipeTables(const Recipe& recipe, QStringList* unknown) {
    TableSelection select;
    for (int i = 0; i < kTableCount; ++i) select[i] = recipe.allTables && HasDownload(Catalogue()[i]);
    if (recipe.allTables) return select;
    for (const QString& name : recipe.tables) {
        const auto entry = TableByCliName(name);
        if (!entry || !HasDownload(Catalogue()[*entry])) {
            if (unknown) *unknown << name;
            continue;
        }
        select[*entry] = true;
    }
    if (unknown && !unknown->isEmpty()) return std::nullopt;
    return select;
}

// An empty firmware stays empty (no firmware); a relative path is taken from the working folder.
QString RecipeFirmwarePath(const QString& appPath, const Recipe& recipe) {
    if (recipe.firmware.isEmpty() || QDir::isAbsolutePath(recipe.firmware)) return recipe.firmware;
    return QDir(appPath).filePath(recipe.firmware);
}

// Runs every text, table and firmware check, returning early only in the sequence checks; the
// registry is opened and closed inside this call.
RecipeCheck CheckRecipe(const QString& appPath, const Recipe& recipe, RegistryStore& store,
                        const RegistryConnection& connection) {
    RecipeCheck check;
    // Texts: GBK and their byte limits.
    const auto gbkText = [&](const QString& text, const QString& what, int limit) {
        const auto bytes = ToGbk(text);
        if (!bytes)
            check.errors << QStringLiteral("%1 \"%2\" 含有无法用 GBK 表示的字符").arg(what, text);
        else if (limit > 0 && bytes->size() > limit)
            check.warnings << QStringLiteral("%1 \"%2\" 超过 %3 字节, 只写入前 %3 字节").arg(what, text).arg(limit);
    };
    gbkText(recipe.prefix, QStringLiteral("串号前缀"), kPrefixWidth);
    gbkText(recipe.middle, QStringLiteral("串号中间部分"), kMiddleWidth);
    // A production batch writes whole numbers: a short part would be padded
    // with the window's pad text, which is no number anybody chose.
    const auto fullLength = [&](const QString& text, const QString& what, int width) {
        const auto bytes = ToGbk(text);
        if (bytes && bytes->size() < width)
            check.errors << QStringLiteral("%1 \"%2\" 不足 %3 字节, 请填满").arg(what, text).arg(width);
    };
    fullLength(recipe.prefix, QStringLiteral("串号前缀"), kPrefixWidth);
    fullLength(recipe.middle, QStringLiteral("串号中间部分"), kMiddleWidth);
    gbkText(recipe.userName, QStringLiteral("用户名称"), 0);
    gbkText(recipe.remark, QStringLiteral("备注"), 0);
    // Company information is checked only when a name or a telephone number is given.
    if (!recipe.companyName.isEmpty() || !recipe.companyTel.isEmpty()) {
        CompanyInfoBytes bytes;
        QString message;
        if (CheckCompanyInfo(recipe.companyName, recipe.companyTel, &bytes, &message) != CompanyInfoResult::Written)
            check.errors << (message.isEmpty() ? QStringLiteral("公司名称或电话号码含有无法用 GBK 表示的字符")
                                               : message);
    }

    // Tables: known names, and files the download can send as they are.
    QStringList unknown;
    const auto select = RecipeTables(recipe, &unknown);
    if (!select) {
        check.errors << QStringLiteral("未知的或只能回读的参数表: %1").arg(unknown.join(' '));
    } else {
        // An empty selection is a warning, not an error: a recipe may send no tables.
        if (select->count() == 0) check.warnings << QStringLiteral("没有选择参数表");
        // Each finding goes to errors or warnings by its own severity.
        for (const CheckFinding& f : CheckTables(appPath, *select))
            (f.severity == CheckSeverity::Error ? check.errors : check.warnings) << FindingLine(f);
    }

    // Firmware: a file the download can send.
    if (!recipe.firmware.isEmpty()) {
        const QString path = RecipeFirmwarePath(appPath, recipe);
        // Reading is capped at kMaxImageBytes; the message uses the read's reason, not its full
        // message.
        const OperatorFileRead firmware = ReadOperatorFile(path, kMaxImageBytes);
        if (!firmware.ok())
            check.errors
                << QStringLiteral("无法读取升级程序文件 %1: %2").arg(QDir::toNativeSeparators(path), firmware.reason);
    }

    // The next serial number: in range, and neither registered nor reserved.
    if (recipe.nextSequence < 0 || recipe.nextSequence > kMaxSequence) {
        check.errors << QStringLiteral("下一个序号 %1 超出范围 (0..%2)").arg(recipe.nextSequence).arg(kMaxSequence);
        return check;
    }
    // E.g. next 1000 is caught above; next 600 with last 599 ends here with the used-up text.
    if (recipe.nextSequence > recipe.lastSequence) {
        check.errors << RangeUsedUpText(recipe);
        return check;
    }
    // E.g. next 995 and last 999 leave 5 numbers, warned when that is below kFewNumbersLeft.
    if (const int left = recipe.lastSequence - recipe.nextSequence + 1; left < kFewNumbersLeft)
        check.warnings << QStringLiteral("序号范围 %1 只剩 %2 个号").arg(RangeText(recipe)).arg(left);
    const QString serial = RecipeSerialText(recipe, recipe.nextSequence);
    // Empty only when the prefix or middle could not be made, which the GBK checks have already
    // reported.
    if (serial.isEmpty()) return check;  // the text error says why
    if (!store.OpenConnection(connection)) {
        check.errors << QStringLiteral("无法打开数据库文件！ (%1)").arg(store.lastError());
        return check;
    }
    // Any row returned means the number is registered; that is only a warning, since the run
    // passes over it.
    if (!store.OpenQuery(RegistryStatement::DuplicateCheck, {serial})) {
        check.errors << QStringLiteral("无法对数据库进行操作！ (%1)").arg(store.lastError());
    } else if (!store.AtEnd()) {
        // Numbers come from the registry: one taken meanwhile is passed over
        // and the run takes the next free one.
        check.warnings << QStringLiteral("串号 %1 已登记, 将使用其后第一个未登记的串号").arg(serial);
    }
    // Reached after a failed query too, so the connection opened above is always closed.
    store.Close();
    return check;
}

}  // namespace tavok
