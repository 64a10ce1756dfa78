#pragma once
// Writing a serial number into the handset and registering it; reading it
// back. A serial number is ten GBK bytes: prefix (3), middle part (4) and
// sequence part (3).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/DeviceSession.h"
#include "registry/Journal.h"
#include "registry/RegistryStore.h"

namespace tavok {

// The five texts of the group "读写串号": fields 1027..1031. OnWriteSerial
// rewrites prefix, middle and sequence with their normalised (and advanced)
// texts; user name and remark are left as they are.
struct SerialFields {
    QString prefix;
    QString middle;
    QString sequence;
    QString userName;
    QString remark;
};

enum class WriteSerialResult {
    Written,        // in the device and registered
    NotRegistered,  // in the device, but the registry did not take it: journalled
    BadText,        // a field holds a character GBK cannot hold
    NoDatabase,     // "无法打开数据库文件！" (or unusable settings)
    DatabaseError,  // "无法对数据库进行操作！"
    Duplicate,      // already registered or reserved by another write
    DeviceFailed,   // "写入点菜机串号失败！"
};

constexpr int kPrefixWidth = 3;
constexpr int kMiddleWidth = 4;
constexpr int kSequenceWidth = 3;

// The field text followed by the pad text, cut to `width` bytes of GBK. A cut
// never splits a two-byte character: one that does not fit whole is left out
// and the pad text fills its place. Nullopt when a character that would be
// kept has no GBK form.
std::optional<QByteArray> NormaliseSerialPart(const QString& text, const char* pad, int width);

// The next sequence part: the decimal value of `sequence` (leading blanks
// skipped, optional sign, digits up to the first other character, 0 without
// digits) plus one, formatted "%03d".
QString NextSequencePart(const QByteArray& sequence);

// Direction, kWriteSerialCode, length 10, the ten serial bytes, checksum.
std::vector<std::uint8_t> BuildWriteSerialPayload(const QByteArray& serial);

// What a serial-number write came to.
struct WriteSerialOutcome {
    WriteSerialResult status = WriteSerialResult::DeviceFailed;
    QString serial;  // the normalised serial number (empty when none could be formed)
    Notices notices;
    // The handset holds the number now (label 1033 shows it).
    bool inDevice() const { return status == WriteSerialResult::Written || status == WriteSerialResult::NotRegistered; }
};

// Normalises the fields, reserves the serial number in the registry (refused
// when it is already registered or reserved), writes it into the device
// (kWriteSerialCode), confirms the registration with user name, remark and
// the time, and advances the sequence part. A device that refuses releases
// the reservation. Every registry fault before the device is written ends the
// write with nothing sent; one after it puts the number into the journal of
// `connection` (NotRegistered). The registry is opened with `connection` for
// the duration of the call and closed whatever the outcome.
WriteSerialOutcome WriteSerial(DeviceSession& session, RegistryStore& store, const RegistryConnection& connection,
                               SerialFields& fields);
// The same on the registry the settings of the working folder `appPath`
// describe.
WriteSerialOutcome WriteSerial(DeviceSession& session, const QString& appPath, SerialFields& fields);

// "当前点菜机串号: " and the number: what label 1033 shows.
QString SerialLabelText(const QString& serial);

// Fresh search, the empty kReadSerialCode request: the handset's serial
// number as the result's text, with "成功获取点菜机串号！"; or
// "获取点菜机串号失败！" ("无法连接到设备，请检查后再进行操作！" when no
// device is found).
CommandResult ReadSerial(DeviceSession& session);

}  // namespace tavok
