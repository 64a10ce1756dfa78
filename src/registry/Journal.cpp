/*
 * Keeps a text journal of serial numbers that went into handsets without a registry row, and later
 * moves them into the registry. Each line is cells joined by FormatRegistryListLine; ParseJournal
 * splits them at tabs and Unescape restores them. AppendJournal, DropJournalEntries and
 * ReconcileJournal take the JournalLock before touching the file, while ReadJournal reads without
 * it. ReconcileJournal reserves each line's number under its token, confirms it, and compares any
 * existing row's token with the line's. It then rewrites the journal with only the lines left
 * over.
 */
#include "registry/Journal.h"

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSysInfo>

#include "device/OperatorFile.h"

namespace tavok {

namespace {

// Closes the registry on every way out.
struct StoreCloser {
    RegistryStore& store;
    // ReconcileJournal creates the closer before OpenConnection, so Close also runs after a failed
    // open.
    ~StoreCloser() { store.Close(); }
};

QString Unescape(const QString& cell) {
    QString out;
    out.reserve(cell.size());
    for (int i = 0; i < cell.size(); ++i) {
        // A character that is not a backslash, or a backslash that is the cell's last character,
        // is copied unchanged.
        if (cell[i] != '\\' || i + 1 >= cell.size()) {
            out += cell[i];
            continue;
        }
        const QChar c = cell[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 'u' && i + 4 < cell.size()) {
            out += QChar(cell.mid(i + 1, 4).toUShort(nullptr, 16));
            i += 4;
        } else
            out += c;
    }
    return out;
}

QByteArray JournalLine(const JournalEntry& e) {
    QStringList cells = {e.time, e.serial, e.userName, e.remark};
    // The token cell is added only when there is one, so a line without a token has four cells,
    // the layout of lines written before tokens.
    if (!e.token.isEmpty()) cells << e.token;
    return FormatRegistryListLine(cells).toUtf8() + '\n';
}

std::vector<JournalEntry> ParseJournal(const QByteArray& text) {
    std::vector<JournalEntry> entries;
    for (const QByteArray& raw : text.split('\n')) {
        if (raw.trimmed().isEmpty()) continue;
        // Cells are split at raw tabs before unescaping. A missing cell reads as empty through
        // value(), so a four-cell line gets an empty token.
        const QStringList cells = QString::fromUtf8(raw).split('\t');
        entries.push_back({Unescape(cells.value(0)), Unescape(cells.value(1)), Unescape(cells.value(2)),
                           Unescape(cells.value(3)), Unescape(cells.value(4))});
    }
    return entries;
}

// The journal's lock, a file beside it. A lock left by a process that is no
// longer running is taken over; a live holder is waited for, up to `waitMs`.
class JournalLock {
public:
    explicit JournalLock(const QString& journal) : m_lock(journal + QStringLiteral(".lock")) {
        m_lock.setStaleLockTime(0);  // a live holder keeps it however long it works
    }
    bool acquire(int waitMs, QString* error) {
        // tryLock waits up to waitMs. When another holder has the lock, the message names its host
        // and process; for any other failure it names the lock file.
        if (m_lock.tryLock(waitMs)) return true;
        if (error) {
            qint64 pid = 0;
            QString host, app;
            m_lock.getLockInfo(&pid, &host, &app);
            *error = m_lock.error() == QLockFile::LockFailedError
                         ? QStringLiteral("记下的串号文件正被其他程序使用 (%1, 进程 %2)").arg(host).arg(pid)
                         : QStringLiteral("无法锁定记下的串号文件: %1").arg(m_lock.fileName());
        }
        return false;
    }

private:
    QLockFile m_lock;
};

QString Field(const QString& text) {
    // Shows "无" for an empty field, so the conflict message has no blank slot.
    return text.isEmpty() ? QStringLiteral("无") : text;
}

}  // namespace

QString NewReservationToken() {
    QString host = QSysInfo::machineHostName();
    // Slashes in the host name become '_', so the first '/' ends the station part that
    // ReservationTokenStation reads. An empty host becomes "localhost", and the 64 random bits are
    // printed as 16 zero-padded hex digits.
    host.replace('/', '_');
    if (host.isEmpty()) host = QStringLiteral("localhost");
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1/%2/%3")
        .arg(host, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
        .arg(random, 16, 16, QChar('0'));
}

QString ReservationTokenStation(const QString& token) {
    // The text before the first '/'. An empty token gives an empty station, and a token without
    // '/' is returned whole.
    return token.section('/', 0, 0);
}

bool AppendJournal(const QString& journal, const JournalEntry& entry, QString* error) {
    if (journal.isEmpty()) {
        if (error) *error = QStringLiteral("no journal");
        return false;
    }
    JournalLock lock(journal);
    if (!lock.acquire(kJournalLockWaitMs, error)) return false;
    QFile f(journal);
    const bool existed = f.exists();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) *error = f.errorString();
        return false;
    }
    // Owner-only permissions are set only on a journal this call creates; an existing file keeps
    // its own.
    if (!existed) f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray line = JournalLine(entry);
    // Success needs every byte of the line written and flushed while the lock is still held.
    const bool ok = f.write(line) == line.size() && f.flush();
    if (!ok && error) *error = f.errorString();
    return ok;
}

bool DropJournalEntries(const QString& journal, const QString& serial, QString* error) {
    // An unnamed or missing journal counts as nothing to drop and returns true without taking the
    // lock.
    if (journal.isEmpty() || !QFile::exists(journal)) return true;
    JournalLock lock(journal);
    if (!lock.acquire(kJournalLockWaitMs, error)) return false;
    QFile in(journal);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error) *error = in.errorString();
        return false;
    }
    // The whole file is parsed and written out again, so lines for other numbers are re-serialised
    // by JournalLine, not copied byte for byte.
    const std::vector<JournalEntry> entries = ParseJournal(in.readAll());
    in.close();
    QByteArray kept;
    bool dropped = false;
    for (const JournalEntry& e : entries) {
        if (e.serial == serial)
            dropped = true;
        else
            kept += JournalLine(e);
    }
    // The file is rewritten only when a line matched, so a journal without the number is left
    // untouched.
    if (!dropped) return true;
    return WriteWholeFile(journal, kept, true, error);
}

std::optional<std::vector<JournalEntry>> ReadJournal(const QString& journal, QString* error) {
    QFile f(journal);
    // A missing journal is an empty list, not an error; no lock is taken for reading.
    if (!f.exists()) return std::vector<JournalEntry>();
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return std::nullopt;
    }
    return ParseJournal(f.readAll());
}

QString ReconcileConflictText(const ReconcileConflict& c) {
    const JournalEntry& e = c.entry;
    return QStringLiteral(
               "串号 %1 在数据库中已有其他登记，未能补登，仍保留在记下的串号中：\n"
               "  记下的登记: 用户名称 %2，备注 %3，时间 %4，工作站 %5\n"
               "  数据库中的登记: 用户名称 %6，备注 %7，时间 %8，工作站 %9\n"
               "两台点菜机可能写入了同一串号，请核对后再处理！")
        .arg(e.serial, Field(e.userName), Field(e.remark), Field(e.time), Field(ReservationTokenStation(e.token)),
             Field(c.row.userName), Field(c.row.remark), Field(c.row.timeText()),
             Field(ReservationTokenStation(c.rowToken)));
}

ReconcileResult ReconcileJournal(RegistryStore& store, const RegistryConnection& connection) {
    ReconcileResult result;
    if (connection.journal.isEmpty()) {
        result.error = QStringLiteral("no journal");
        return result;
    }
    // Held for the whole run: no line can be appended between the reading
    // and the rewriting of the journal.
    JournalLock lock(connection.journal);
    if (!lock.acquire(kJournalLockWaitMs, &result.error)) return result;
    QFile in(connection.journal);
    QByteArray text;
    // A journal that does not exist reads as empty text and returns ok before the registry is
    // opened.
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) {
            result.error = in.errorString();
            return result;
        }
        text = in.readAll();
        in.close();
    }
    const std::vector<JournalEntry> entries = ParseJournal(text);
    if (entries.empty()) {
        result.ok = true;
        return result;
    }
    // The registry is opened only when there are lines to reconcile, and it is closed on every
    // return after this point.
    StoreCloser closer{store};
    if (!store.OpenConnection(connection)) {
        result.error = store.lastError();
        return result;
    }
    QStringList duplicates;
    // PrepareReservations must report Ready before any reservation statement runs; the duplicates
    // it fills in are not used here.
    if (store.PrepareReservations(&duplicates) != RegistryStore::Preparation::Ready) {
        result.error = store.lastError();
        return result;
    }
    // From here ok means the journal was read and the registry opened. Individual lines that fail
    // do not clear it; only the final rewrite can.
    result.ok = true;
    std::vector<JournalEntry> left;
    for (const JournalEntry& e : entries) {
        // A line written before tokens reserves under a token of its own.
        const QString token = e.token.isEmpty() ? NewReservationToken() : e.token;
        // Counts as success only when the statement ran and changed exactly one row for this
        // serial and token.
        auto confirm = [&](const QString& own) {
            return store.ExecuteStatement(RegistryStatement::ConfirmToken,
                                          {e.userName, e.remark, e.time, e.serial, own}) &&
                   store.RowsAffected() == 1;
        };
        // Puts the line back into the journal and lists its number as remaining. With reservedNow,
        // the kept line carries the token just generated, so a later reconcile recognises the
        // reservation this run made.
        auto keep = [&](bool reservedNow = false) {
            result.remaining << e.serial;
            left.push_back(e);
            if (reservedNow) left.back().token = token;  // the reservation made just now is this line's
        };
        // A Reserve statement that fails leaves the line in the journal as it is.
        if (!store.ExecuteStatement(RegistryStatement::Reserve, {e.serial, e.userName, e.remark, e.time, token})) {
            keep();
            continue;
        }
        if (store.RowsAffected() == 1) {  // no row: inserted now
            if (confirm(token))
                result.registered << e.serial;
            else
                keep(true);
            continue;
        }
        // A row already exists. Its fields are read to decide whether it belongs to this line, and
        // the line stays when that query fails or finds no row.
        if (!store.OpenQuery(RegistryStatement::DuplicateCheck, {e.serial}) || store.AtEnd()) {
            keep();
            continue;
        }
        ReconcileConflict found{e, {}, store.GetFieldText(QString::fromLatin1(RegistryColumn::kToken))};
        found.row.serial = e.serial;
        found.row.userName = store.GetFieldText(QString::fromLatin1(RegistryColumn::kUserName));
        found.row.remark = store.GetFieldText(QString::fromLatin1(RegistryColumn::kRemark));
        found.row.time = store.GetFieldText(QString::fromLatin1(RegistryColumn::kRecordTime));
        found.row.reserved = store.GetFieldText(QString::fromLatin1(RegistryColumn::kReserved));
        // Ours: the same token; for a line without one, a reservation
        // without one (made before tokens, by the write that failed).
        if (found.row.isReserved() && found.rowToken == e.token) {
            if (confirm(e.token))
                result.registered << e.serial;
            else
                keep();
            continue;
        }
        // A confirmed row with the line's non-empty token was registered by an earlier attempt of
        // this line, so the line leaves the journal without being registered again.
        if (!found.row.isReserved() && !e.token.isEmpty() && found.rowToken == e.token) {
            result.alreadyRegistered << e.serial;
            continue;
        }
        // Every other row is a conflict: the line stays in the journal, but its number is not
        // added to remaining.
        result.conflicts.push_back(found);
        left.push_back(e);
    }
    // The journal keeps exactly the lines that did not go in. Under the lock
    // nothing was appended meanwhile; a line a program without the lock
    // added is kept all the same.
    QFile again(connection.journal);
    if (again.open(QIODevice::ReadOnly)) {
        const QByteArray now = again.readAll();
        // Extra lines are kept only when the file now extends the text read earlier exactly. For
        // example, 300 bytes read and 360 now, starting with those 300, means the last 60 bytes
        // are parsed and kept. If the file changed in any other way, only the lines decided above
        // are written.
        if (now.size() > text.size() && now.startsWith(text))
            for (const JournalEntry& e : ParseJournal(now.mid(text.size()))) left.push_back(e);
    }
    QByteArray kept;
    for (const JournalEntry& e : left) kept += JournalLine(e);
    // The journal is rewritten even when no line is left, leaving it empty; a failed write clears
    // ok and sets error.
    if (!WriteWholeFile(connection.journal, kept, true, &result.error)) result.ok = false;
    return result;
}

}  // namespace tavok
