#pragma once
// The communication monitor's decoded view: one report line ("Write:",
// "Read :", "Read%03d:" or "Stale:" and 130 hex digits) told in words a
// technician reads: direction, the command's name, the table's title where
// the code is a table's, packet i/N of a numbered packet, and the data as
// text where the command carries GBK text (text tables, company information,
// serial number, version). The window and `tavokctl -v --decode` show the
// same lines.
#include <QString>

namespace tavok {

// The decoded form of a monitor line (its prefix kept, without "\r\n"); a
// line that is not a report line comes back as it is, without its line end.
QString DecodeMonitorLine(const QString& line);

}  // namespace tavok
