#include "registry/SerialCommands.h"

#include <QDateTime>

#include "device/AppPath.h"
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

} // namespace

WriteSerialResult WriteSerial(DeviceSession& session, RegistryStore& store, const RegistryConnection& connection,
                                SerialFields& fields) {
    const auto prefix = NormaliseSerialPart(fields.prefix, "000", kPrefixWidth);
    const auto middle = NormaliseSerialPart(fields.middle, "0001", kMiddleWidth);
    const auto sequence = NormaliseSerialPart(fields.sequence, "001", kSequenceWidth);
    if (!prefix || !middle || !sequence) {
        session.ShowMessage(QStringLiteral("串号中含有无法写入点菜机的字符，请核对后再进行写入！"));
        return WriteSerialResult::BadText;
    }
    fields.prefix = FromGbk(*prefix);
    fields.middle = FromGbk(*middle);
    fields.sequence = FromGbk(*sequence);

    const QByteArray serial = *prefix + *middle + *sequence;
    const QString serialText = FromGbk(serial);

    StoreCloser closer{store};
    if (!store.OpenConnection(connection)) {
        session.ShowMessage(QStringLiteral("无法打开数据库文件！"));
        return WriteSerialResult::NoDatabase;
    }
    if (!store.OpenQuery(RegistryStatement::DuplicateCheck, {serialText})) {
        session.ShowMessage(QStringLiteral("无法对数据库进行操作！"));
        return WriteSerialResult::DatabaseError;
    }
    if (!store.AtEnd()) {
        session.ShowMessage(QStringLiteral("此点菜机的串号： ") + serialText +
                            QStringLiteral(" 已登记，请核对后再进行写入！！！"));
        return WriteSerialResult::Duplicate;
    }

    if (!session.ExchangeCommand(BuildWriteSerialPayload(serial), true)) {
        session.ShowMessage(QStringLiteral("写入点菜机串号失败！"));
        return WriteSerialResult::DeviceFailed;
    }
    if (session.sinks().serialLabel)
        session.sinks().serialLabel->SetSerialLabel(QStringLiteral("当前点菜机串号: ") + serialText);

    const QString recordTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const bool registered = store.ExecuteStatement(RegistryStatement::Register,
                                                   {serialText, fields.userName, fields.remark, recordTime});
    // The device holds the number now, so the next device gets the next one
    // whether or not the registration went through.
    fields.sequence = NextSequencePart(*sequence);
    if (!registered) {
        // The registry must not lose a written number without the operator
        // knowing it.
        session.ShowMessage(QStringLiteral("此点菜机的串号： ") + serialText +
                            QStringLiteral(" 已写入点菜机，但未能登记到数据库，请记下此串号并手工登记！"));
        return WriteSerialResult::NotRegistered;
    }
    return WriteSerialResult::Written;
}

WriteSerialResult WriteSerial(DeviceSession& session, SerialFields& fields) {
    const RegistryConnection connection = RegistryConnectionFor(g_strAppPath);
    auto store = MakeRegistryStore(connection.backend);
    return WriteSerial(session, *store, connection, fields);
}

bool ReadSerial(DeviceSession& session) {
    if (!session.link().Reopen()) {
        session.ShowMessage(QStringLiteral("无法连接到设备，请检查后再进行操作！"));
        return false;
    }
    const bool ok = session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    session.ShowMessage(ok ? QStringLiteral("成功获取点菜机串号！") : QStringLiteral("获取点菜机串号失败！"));
    return ok;
}

} // namespace tavok
