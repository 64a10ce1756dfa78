// tavokctl: devices.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/CliCommands.h"
#include "device/HidTransport.h"

namespace tavok::cli {

namespace {
// Builds one unit's JSON object; the unit's port goes out under the key "slot".
QJsonObject UnitJson(const HostUnit& unit) {
    QJsonObject o;
    o.insert(QStringLiteral("path"), unit.path);
    o.insert(QStringLiteral("slot"), unit.port);
    o.insert(QStringLiteral("device"), HostUnitDeviceSpec(unit));
    o.insert(QStringLiteral("serial"), unit.serial);
    o.insert(QStringLiteral("inputReport"), unit.lengths.input);
    o.insert(QStringLiteral("outputReport"), unit.lengths.output);
    o.insert(QStringLiteral("mayOpen"), unit.mayOpen);
    // The udev rule's name is added only for a unit this user may not open.
    if (!unit.mayOpen) o.insert(QStringLiteral("udevRule"), QLatin1String(kUdevRuleName));
    return o;
}
}  // namespace

int RunDevices(CliContext& c) {
    // Listing opens nothing: a unit this user may not open is listed too.
    const std::vector<HostUnit> units = HidTransport::ListHostUnits();
    QJsonArray list;
    for (const HostUnit& unit : units) list.append(UnitJson(unit));
    if (c.options.isSet(QStringLiteral("json"))) {
        // One JSON document, whatever the global output mode.
        *c.results << QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) << '\n';
        // Marks the command as having written its own output to the results stream.
        c.reported = true;
        return 0;
    }
    // In JSON mode without --json, the list goes into the command's record under "units" instead
    // of being printed.
    if (c.mode == OutputMode::Json) {
        c.record.extra.insert(QStringLiteral("units"), list);
        return 0;
    }
    // With no unit, one notice line stands in for the listing; otherwise text mode prints one line
    // per unit.
    if (units.empty()) c.out << "没有连接主机\n";
    for (const HostUnit& unit : units) c.out << HostUnitLine(unit) << '\n';
    return 0;
}

}  // namespace tavok::cli
