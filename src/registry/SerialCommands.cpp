#include "registry/SerialCommands.h"

#include <QDateTime>

#include "device/Frame.h"
#include "device/Gbk.h"

namespace tavok {

std::optional<QByteArray> NormaliseSerialPart(const QString& text, const char* pad, int width) {
    QByteArray out;
    for (int i = 0; i < text.size();) {
        // One character (a surrogate pair counts as one).
        const int len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        i += len;
        const auto bytes = ToGbk(ch);
        if (bytes && out.size() + bytes->size() > width) break;
        if (!bytes) return std::nullopt;
        out += *bytes;
        if (out.size() == width) break;
    }
    out += QByteArray(pad);
    return out.left(width);
}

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
    return BuildPayload(kHostToDevice, kWriteSerialCode, reinterpret_cast<const std::uint8_t*>(serial.constData()),
                        static_cast<int>(serial.size()));
}

namespace {

// Closes the registry on every way out.
struct StoreCloser {
    RegistryStore& store;
    ~StoreCloser() { store.Close(); }
};

QString Now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The fixed message, and what went wrong on a line of its own.
QString WithCause(const QString& message, const QString& cause) {
    return cause.isEmpty() ? message : message + QStringLiteral("\n(") + cause + ')';
}

}  // namespace

QString SerialLabelText(const QString& serial) {
    return QStringLiteral("当前点菜机串号: ") + serial;
}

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
    if (!store.OpenConnection(connection))
        return finish(WriteSerialResult::NoDatabase,
                      WithCause(QStringLiteral("无法打开数据库文件！"), store.lastError()));
    QStringList duplicates;
    switch (store.PrepareReservations(&duplicates)) {
        case RegistryStore::Preparation::Ready:
            break;
        case RegistryStore::Preparation::HasDuplicates:
            return finish(WriteSerialResult::DatabaseError,
                          QStringLiteral("登记数据库中已有重复登记的串号： %1，请先删除多余的登记后再进行写入！")
                              .arg(duplicates.join(QStringLiteral(", "))));
        case RegistryStore::Preparation::Failed:
            return finish(WriteSerialResult::DatabaseError,
                          WithCause(QStringLiteral("无法对数据库进行操作！"), store.lastError()));
    }
    const QString token = NewReservationToken();
    if (!store.ExecuteStatement(RegistryStatement::Reserve, {serialText, fields.userName, fields.remark, Now(), token}))
        return finish(WriteSerialResult::DatabaseError,
                      WithCause(QStringLiteral("无法对数据库进行操作！"), store.lastError()));
    if (store.RowsAffected() != 1) return finish(WriteSerialResult::Duplicate, taken);

    // 2. Write the device. A refusal gives the number back.
    const ExchangeResult written = session.ExchangeCommand(BuildWriteSerialPayload(serial), true);
    outcome.notices += written.notices;
    if (!written) {
        const bool released = store.ExecuteStatement(RegistryStatement::Release, {serialText});
        return finish(WriteSerialResult::DeviceFailed,
                      released ? QStringLiteral("写入点菜机串号失败！")
                               : QStringLiteral("写入点菜机串号失败！\n(串号 %1 在数据库中仍标为预留，"
                                                "可在已登记设备列表中删除)")
                                     .arg(serialText));
    }

    // 3. Confirm the registration.
    const QString recordTime = Now();
    const bool registered =
        store.ExecuteStatement(RegistryStatement::Confirm, {fields.userName, fields.remark, recordTime, serialText}) &&
        store.RowsAffected() == 1;
    // The device holds the number now, so the next device gets the next one
    // whether or not the registration went through.
    fields.sequence = NextSequencePart(*sequence);
    if (!registered) {
        // Never lost: the journal keeps it until `registry reconcile`.
        QString why;
        if (AppendJournal(connection.journal, {recordTime, serialText, fields.userName, fields.remark, token}, &why))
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

WriteSerialOutcome WriteSerial(DeviceSession& session, const QString& appPath, SerialFields& fields) {
    const RegistryConnection connection = RegistryConnectionFor(appPath);
    auto store = MakeRegistryStore(connection.backend);
    return WriteSerial(session, *store, connection, fields);
}

CommandResult ReadSerial(DeviceSession& session) {
    CommandResult result;
    const bool found = session.link().Reopen();
    result.notices = session.TakeLinkNotices();
    if (!found) {
        result.notices << FailureNotice(QStringLiteral("无法连接到设备，请检查后再进行操作！"));
        return result;
    }
    const ExchangeResult answer = session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    result.notices += answer.notices;
    result.ok = answer.ok();
    if (!result.ok) {
        result.notices << FailureNotice(QStringLiteral("获取点菜机串号失败！"));
        return result;
    }
    result.text = answer.replyText;
    result.notices << ResultNotice(QStringLiteral("成功获取点菜机串号！"));
    return result;
}

}  // namespace tavok
