/*
 * Writes a serial number into a handset, checks it, and registers it. The number is built from
 * three parts, each cut to a fixed width in GBK bytes and padded. WriteSerial first reserves the
 * number in the registry, then writes the device, reads it back, and confirms or releases the
 * reservation. When the outcome cannot be settled, the reservation and the journal keep the
 * number. ResolveReservation later reads the handset and either confirms or releases a reservation
 * left open. Every registry call runs between OpenConnection and the StoreCloser, which closes the
 * store on each return.
 */
#include "registry/SerialCommands.h"

#include <QDateTime>

#include "device/Frame.h"
#include "device/Gbk.h"

namespace tavok {

// Characters are converted one at a time so the cut never splits a GBK character. Example with
// width 3 and pad "000": "AB" becomes "AB000" and is cut to "AB0". A two-byte character followed
// by another two-byte one keeps only the first (4 > 3) and ends as those two bytes plus "0". Empty
// text gives the pad cut to width. Any character GBK cannot encode, met before the width is
// reached, gives nullopt.
std::optional<QByteArray> NormaliseSerialPart(const QString& text, const char* pad, int width) {
    QByteArray out;
    for (int i = 0; i < text.size();) {
        // One character (a surrogate pair counts as one).
        const int len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        i += len;
        const auto bytes = ToGbk(ch);
        // A character that fits GBK but would pass the width ends the part here instead of failing
        // the whole part.
        if (bytes && out.size() + bytes->size() > width) break;
        if (!bytes) return std::nullopt;
        out += *bytes;
        if (out.size() == width) break;
    }
    out += QByteArray(pad);
    return out.left(width);
}

// Reads a leading integer: blanks are skipped, then an optional sign, then digits. It stops at the
// first other byte, or once the value reaches 1000000000, so the value stays in range. It returns
// the value plus one, zero-filled to three places: "007" gives "008", "999" gives "1000", and text
// with no digits gives "001".
QString NextSequencePart(const QByteArray& sequence) {
    int i = 0;
    const int n = static_cast<int>(sequence.size());
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < n && isBlank(sequence[i])) ++i;
    bool negative = false;
    if (i < n && (sequence[i] == '+' || sequence[i] == '-')) negative = sequence[i++] == '-';
    long long value = 0;
    while (i < n && sequence[i] >= '0' && sequence[i] <= '9' && value < 1000000000LL)
        value = value * 10 + (sequence[i++] - '0');
    if (negative) value = -value;
    return QString::asprintf("%03lld", value + 1);
}

std::vector<std::uint8_t> BuildWriteSerialPayload(const QByteArray& serial) {
    // The GBK bytes of the serial are the data of the write-serial request from host to device.
    return BuildPayload(kHostToDevice, kWriteSerialCode, reinterpret_cast<const std::uint8_t*>(serial.constData()),
                        static_cast<int>(serial.size()));
}

namespace {

// Closes the registry on every way out.
struct StoreCloser {
    RegistryStore& store;
    // Close is a no-op when nothing is open, so this runs safely even when OpenConnection failed.
    ~StoreCloser() { store.Close(); }
};

QString Now() {
    // Local time, in the same layout GetFieldText uses for date-times, so stored and listed times
    // compare as text.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The fixed message, and what went wrong on a line of its own.
QString WithCause(const QString& message, const QString& cause) {
    // Example: message "X" with cause "locked" gives "X\n(locked)".
    return cause.isEmpty() ? message : message + QStringLiteral("\n(") + cause + ')';
}

}  // namespace

QString SerialLabelText(const QString& serial) {
    return QStringLiteral("当前点菜机串号: ") + serial;
}

// `fields` is updated in place. It receives the normalised parts, and after a write that may have
// reached the device, the next sequence number. `finish` attaches a notice only when text is
// given: a result notice for Written, a failure notice for every other status.
WriteSerialOutcome WriteSerial(DeviceSession& session, RegistryStore& store, const RegistryConnection& connection,
                               SerialFields& fields) {
    WriteSerialOutcome outcome;
    auto finish = [&](WriteSerialResult status, const QString& text = {}) {
        outcome.status = status;
        if (!text.isEmpty())
            outcome.notices << (status == WriteSerialResult::Written ? ResultNotice(text) : FailureNotice(text));
        return outcome;
    };
    const auto prefix = NormaliseSerialPart(fields.prefix, "000", kPrefixWidth);
    const auto middle = NormaliseSerialPart(fields.middle, "0001", kMiddleWidth);
    const auto sequence = NormaliseSerialPart(fields.sequence, "001", kSequenceWidth);
    if (!prefix || !middle || !sequence)
        return finish(WriteSerialResult::BadText,
                      QStringLiteral("串号中含有无法写入点菜机的字符，请核对后再进行写入！"));
    // The operator sees the padded, cut parts exactly as they will be written.
    fields.prefix = FromGbk(*prefix);
    fields.middle = FromGbk(*middle);
    fields.sequence = FromGbk(*sequence);

    const QByteArray serial = *prefix + *middle + *sequence;
    const QString serialText = FromGbk(serial);
    outcome.serial = serialText;
    const QString taken =
        QStringLiteral("此点菜机的串号： ") + serialText + QStringLiteral(" 已登记，请核对后再进行写入！！！");

    // 1. Reserve the number: nothing reaches the device unless the registry
    //    holds it first, and the unique key lets only one station have it.
    StoreCloser closer{store};
    // Nothing has touched the device yet, so failing here costs nothing.
    if (!store.OpenConnection(connection))
        return finish(WriteSerialResult::NoDatabase,
                      WithCause(QStringLiteral("无法打开数据库文件！"), store.lastError()));
    QStringList duplicates;
    switch (store.PrepareReservations(&duplicates)) {
        case RegistryStore::Preparation::Ready:
            break;
        // A unique key cannot be added while a number appears twice, so reservations cannot work
        // until the extra rows are deleted.
        case RegistryStore::Preparation::HasDuplicates:
            return finish(WriteSerialResult::DatabaseError,
                          QStringLiteral("登记数据库中已有重复登记的串号： %1，请先删除多余的登记后再进行写入！")
                              .arg(duplicates.join(QStringLiteral(", "))));
        case RegistryStore::Preparation::Failed:
            return finish(WriteSerialResult::DatabaseError,
                          WithCause(QStringLiteral("无法对数据库进行操作！"), store.lastError()));
    }
    // The token stays with the row and the journal entry, tying both to this one attempt.
    const QString token = NewReservationToken();
    if (!store.ExecuteStatement(RegistryStatement::Reserve, {serialText, fields.userName, fields.remark, Now(), token}))
        return finish(WriteSerialResult::DatabaseError,
                      WithCause(QStringLiteral("无法对数据库进行操作！"), store.lastError()));
    // Reserve inserts only when DCQNo is free. Zero rows means another row, registered or
    // reserved, already holds the number.
    if (store.RowsAffected() != 1) return finish(WriteSerialResult::Duplicate, taken);

    // 2. Write the device. A write that never left the host gives the
    //    number back at once.
    const ExchangeResult written = session.ExchangeCommand(BuildWriteSerialPayload(serial), true);
    outcome.notices += written.notices;
    // Giving the number back can itself fail. The message then says the row stays reserved and can
    // be deleted from the list.
    auto release = [&](WriteSerialResult status, const QString& text) {
        const bool released = store.ExecuteStatement(RegistryStatement::Release, {serialText});
        return finish(status, released ? text
                                       : text + QStringLiteral("\n(串号 %1 在数据库中仍标为预留，"
                                                               "可在已登记设备列表中删除)")
                                                    .arg(serialText));
    };
    // Only a write that never left the host is treated as harmless. A lost or damaged answer still
    // goes on to the read-back.
    if (written.status == ExchangeStatus::NotWritten)
        return release(WriteSerialResult::DeviceFailed, QStringLiteral("写入点菜机串号失败！"));

    // 3. Read it back: the device's own word on what it holds decides, also
    //    when the answer to the write went astray (lost, damaged, late).
    const ExchangeResult readBack = session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    outcome.notices += readBack.notices;
    if (readBack) outcome.held = readBack.replyText;
    // The device holds some other number, so this one is free again.
    if (readBack && readBack.replyText != serialText)
        return release(
            WriteSerialResult::Mismatch,
            QStringLiteral("点菜机中读回的串号 %1 与写入的串号 %2 不符，%2 未登记，请核对点菜机后再进行写入！")
                .arg(readBack.replyText, serialText));

    // The device may hold the number now, so the next device gets the next
    // one whatever the registry does.
    fields.sequence = NextSequencePart(*sequence);
    // The journal entry and the confirmed row share this one time.
    const QString recordTime = Now();
    const JournalEntry entry{recordTime, serialText, fields.userName, fields.remark, token};
    // Without a read-back, the reservation is left in place on purpose. It keeps the number from
    // every other handset until resolve reads the handset.
    if (!readBack) {
        // Neither the write's answer nor the read-back says what the device
        // holds: the reservation keeps the number from every other handset
        // until the handset is read.
        QString why;
        const QString kept = AppendJournal(connection.journal, entry, &why)
                                 ? QStringLiteral("此串号在数据库中仍保留为预留，并已记入 %1。").arg(connection.journal)
                                 : QStringLiteral("此串号在数据库中仍保留为预留，但未能记入 %1 (%2)，请记下此串号！")
                                       .arg(connection.journal, why);
        return finish(WriteSerialResult::Unknown,
                      QStringLiteral("此点菜机的串号： ") + serialText +
                          (written ? QStringLiteral(" 已写入点菜机，但未能读回核对，")
                                   : QStringLiteral(" 写入后点菜机的应答丢失，也未能读回，")) +
                          QStringLiteral("不能确定点菜机中是否已有此串号；") + kept +
                          QStringLiteral("请稍后连接此点菜机读取串号：在已登记设备列表中核对预留串号，"
                                         "或运行 tavokctl registry resolve %1！")
                              .arg(serialText));
    }
    // The write's answer was lost, but the read-back matched, so the write counts as done.
    if (!written)
        outcome.notices << ResultNotice(
            QStringLiteral("写入点菜机串号的应答丢失，读回点菜机中的串号 %1 与写入的一致，已确认写入！")
                .arg(serialText));

    // 4. Confirm the registration.
    const bool registered =
        store.ExecuteStatement(RegistryStatement::Confirm, {fields.userName, fields.remark, recordTime, serialText}) &&
        store.RowsAffected() == 1;
    // The number is now in the device, so it must not be released. It goes to the journal for
    // reconcile instead.
    if (!registered) {
        // Never lost: the journal keeps it until `registry reconcile`.
        QString why;
        if (AppendJournal(connection.journal, entry, &why))
            return finish(WriteSerialResult::NotRegistered,
                          QStringLiteral("此点菜机的串号： ") + serialText +
                              QStringLiteral(" 已写入点菜机，但未能登记到数据库；已记入 %1，"
                                             "数据库恢复后请运行 tavokctl registry reconcile 补登！")
                                  .arg(connection.journal));
        return finish(WriteSerialResult::NotRegistered,
                      QStringLiteral("此点菜机的串号： ") + serialText +
                          QStringLiteral(" 已写入点菜机，但未能登记到数据库，也未能记入 %1 (%2)，"
                                         "请记下此串号并手工登记！")
                              .arg(connection.journal, why));
    }
    return finish(WriteSerialResult::Written);
}

// Uses a fresh store for the folder's settings. The store is closed inside and destroyed on
// return.
WriteSerialOutcome WriteSerial(DeviceSession& session, const QString& appPath, SerialFields& fields) {
    const RegistryConnection connection = RegistryConnectionFor(appPath);
    auto store = MakeRegistryStore(connection.backend);
    return WriteSerial(session, *store, connection, fields);
}

namespace {

// A fresh device search, then the empty kReadSerialCode request: the
// handset's serial number as the result's text. `found` tells whether the
// search found a device.
CommandResult ReadHandsetSerial(DeviceSession& session, bool* found) {
    CommandResult result;
    *found = session.link().Reopen();
    result.notices = session.TakeLinkNotices();
    if (!*found) {
        result.notices << FailureNotice(QStringLiteral("无法连接到设备，请检查后再进行操作！"));
        return result;
    }
    const ExchangeResult answer = session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    result.notices += answer.notices;
    result.ok = answer.ok();
    result.text = answer.replyText;
    return result;
}

// The reserved row of `serial`: its user name and remark.
struct ReservedRow {
    QString userName;
    QString remark;
};
enum class Lookup { Found, None, Failed };
// DuplicateCheck lists the number's rows by No, and the first one with Reserved set is taken. A
// number that is only registered gives None. The record set stays open until the next query or
// Close.
Lookup FindReservedRow(RegistryStore& store, const QString& serial, ReservedRow* row) {
    if (!store.OpenQuery(RegistryStatement::DuplicateCheck, {serial})) return Lookup::Failed;
    for (; !store.AtEnd(); store.NextRow()) {
        if (store.GetFieldText(QString::fromLatin1(RegistryColumn::kReserved)).isEmpty()) continue;
        row->userName = store.GetFieldText(QString::fromLatin1(RegistryColumn::kUserName));
        row->remark = store.GetFieldText(QString::fromLatin1(RegistryColumn::kRemark));
        return Lookup::Found;
    }
    return Lookup::None;
}

}  // namespace

// An empty `number` means: read the handset, then look for a reservation of the number it holds.
// Otherwise the reservation is looked up before the handset is read, so a number that is not
// reserved needs no device.
ResolveOutcome ResolveReservation(DeviceSession& session, RegistryStore& store, const RegistryConnection& connection,
                                  const QString& number) {
    ResolveOutcome outcome;
    outcome.serial = number;
    auto finish = [&](ResolveResult status, const QString& text) {
        outcome.status = status;
        // Confirmed, Released and NothingReserved are normal outcomes and get result notices.
        // Every other status gets a failure notice.
        const bool told = status == ResolveResult::Confirmed || status == ResolveResult::Released ||
                          status == ResolveResult::NothingReserved;
        outcome.notices << (told ? ResultNotice(text) : FailureNotice(text));
        return outcome;
    };
    auto databaseError = [&](const QString& cause) {
        return finish(ResolveResult::DatabaseError, WithCause(QStringLiteral("无法对数据库进行操作！"), cause));
    };

    StoreCloser closer{store};
    if (!store.OpenConnection(connection))
        return finish(ResolveResult::NoDatabase, WithCause(QStringLiteral("无法打开数据库文件！"), store.lastError()));
    QStringList duplicates;
    // HasDuplicates reports the duplicate numbers as the cause; Failed reports the store's last
    // error.
    if (store.PrepareReservations(&duplicates) != RegistryStore::Preparation::Ready)
        return databaseError(duplicates.isEmpty() ? store.lastError() : duplicates.join(QStringLiteral(", ")));

    ReservedRow row;
    if (!number.isEmpty()) {
        const Lookup found = FindReservedRow(store, number, &row);
        if (found == Lookup::Failed) return databaseError(store.lastError());
        if (found == Lookup::None)
            return finish(ResolveResult::NothingReserved, QStringLiteral("串号 %1 没有预留，无需核对！").arg(number));
    }

    bool deviceFound = false;
    CommandResult read = ReadHandsetSerial(session, &deviceFound);
    outcome.notices += read.notices;
    if (!read.ok)
        return finish(
            ResolveResult::Unreadable,
            number.isEmpty()
                ? QStringLiteral("获取点菜机串号失败！请连接写入时的点菜机后再核对预留串号！")
                : QStringLiteral("获取点菜机串号失败！串号 %1 仍保留为预留，请连接写入此串号的点菜机后再核对！")
                      .arg(number));
    outcome.held = read.text;

    if (number.isEmpty()) {
        outcome.serial = read.text;
        const Lookup found = FindReservedRow(store, read.text, &row);
        if (found == Lookup::Failed) return databaseError(store.lastError());
        if (found == Lookup::None)
            return finish(ResolveResult::NothingReserved,
                          QStringLiteral("点菜机中的串号 %1 没有预留，无需核对！").arg(read.text));
    }

    const QString serial = outcome.serial;
    // With an empty `number`, serial is the handset's own text, so this branch always confirms.
    // The saved user name and remark are kept, with a new time.
    if (read.text == serial) {
        if (!store.ExecuteStatement(RegistryStatement::Confirm, {row.userName, row.remark, Now(), serial}))
            return databaseError(store.lastError());
        // Zero rows means the reservation vanished after the lookup, confirmed or released by
        // another station.
        if (store.RowsAffected() != 1) return databaseError(QStringLiteral("串号 %1 已不再预留").arg(serial));
        return finish(ResolveResult::Confirmed, QStringLiteral("点菜机中的串号为 %1，已确认登记！").arg(serial));
    }
    // The handset holds a different number, so the reserved one was never written and is given
    // back.
    if (!store.ExecuteStatement(RegistryStatement::Release, {serial})) return databaseError(store.lastError());
    if (store.RowsAffected() != 1) return databaseError(QStringLiteral("串号 %1 已不再预留").arg(serial));
    // A number journalled by the write is in no handset: reconcile must not
    // register it later.
    QString why;
    if (!DropJournalEntries(connection.journal, serial, &why))
        outcome.notices << FailureNotice(QStringLiteral("串号 %1 的预留已取消，但未能从 %2 中删去 (%3)，"
                                                        "请勿用 tavokctl registry reconcile 补登此串号！")
                                             .arg(serial, connection.journal, why));
    return finish(ResolveResult::Released,
                  QStringLiteral("点菜机中的串号为 %1，不是预留的串号 %2；已取消 %2 的预留！").arg(read.text, serial));
}

CommandResult ReadSerial(DeviceSession& session) {
    bool found = false;
    CommandResult result = ReadHandsetSerial(session, &found);
    if (!found) return result;
    // Failing to reach a device already carries its own notice, so these notices apply only after
    // a device was found.
    if (!result.ok) {
        result.notices << FailureNotice(QStringLiteral("获取点菜机串号失败！"));
        return result;
    }
    result.notices << ResultNotice(QStringLiteral("成功获取点菜机串号！"));
    return result;
}

}  // namespace tavok
