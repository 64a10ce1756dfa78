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
    Written,        // read back from the device and registered
    NotRegistered,  // read back from the device, but the registry did not take it: journalled
    Unknown,        // the device's answer and the read-back were both lost: still reserved, journalled
    Mismatch,       // the device holds another number: the reservation was released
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
    // What the device said it holds when it was read back after the write
    // (nullopt when it was not read, or the read failed).
    std::optional<QString> held;
    Notices notices;
    // The handset is known to hold the number now (label 1033 shows it).
    bool inDevice() const { return status == WriteSerialResult::Written || status == WriteSerialResult::NotRegistered; }
};

// Normalises the fields, reserves the serial number in the registry (refused
// when it is already registered or reserved), writes it into the device
// (kWriteSerialCode), reads it back (kReadSerialCode), and only when the
// device holds exactly that number confirms the registration with user name,
// remark and the time. A write that reached the device but whose answer was
// lost or unreadable is settled by the read-back alone. A write that never
// left the host, or a device that holds another number, releases the
// reservation; when the read-back fails as well the outcome is unknown: the
// number stays reserved and goes into the journal of `connection` (Unknown),
// to be settled with ResolveReservation once the handset can be read. The
// sequence part advances whenever the number may be in the device. Every
// registry fault before the device is written ends the write with nothing
// sent; one after the read-back puts the number into the journal
// (NotRegistered). The registry is opened with `connection` for the duration
// of the call and closed whatever the outcome.
WriteSerialOutcome WriteSerial(DeviceSession& session, RegistryStore& store, const RegistryConnection& connection,
                               SerialFields& fields);
// The same on the registry the settings of the working folder `appPath`
// describe.
WriteSerialOutcome WriteSerial(DeviceSession& session, const QString& appPath, SerialFields& fields);

// "当前点菜机串号: " and the number: what label 1033 shows.
QString SerialLabelText(const QString& serial);

// What settling a reservation came to.
enum class ResolveResult {
    Confirmed,        // the handset holds the reserved number: registered now
    Released,         // the handset holds another number: the reservation was given back
    NothingReserved,  // no reserved row for the number: nothing to do
    Unreadable,       // the handset could not be read: the reservation stays
    NoDatabase,       // "无法打开数据库文件！"
    DatabaseError,    // "无法对数据库进行操作！"
};

struct ResolveOutcome {
    ResolveResult status = ResolveResult::Unreadable;
    QString serial;               // the reserved number looked at (empty when none was found)
    std::optional<QString> held;  // what the handset was read to hold
    Notices notices;
};

// Settles a reservation a write left behind (a lost answer and read-back, a
// killed process, a registry that failed at the end) by reading the attached
// handset afresh: it holds the reserved `number` -> the row is confirmed with
// its user name and remark and the time now; it holds another number -> the
// reservation is released. An empty `number` settles the reservation of the
// number the handset holds. The registry is opened with `connection` for the
// duration of the call and closed whatever the outcome.
ResolveOutcome ResolveReservation(DeviceSession& session, RegistryStore& store, const RegistryConnection& connection,
                                  const QString& number);

// Fresh search, the empty kReadSerialCode request: the handset's serial
// number as the result's text, with "成功获取点菜机串号！"; or
// "获取点菜机串号失败！" ("无法连接到设备，请检查后再进行操作！" when no
// device is found).
CommandResult ReadSerial(DeviceSession& session);

}  // namespace tavok
