#pragma once
// The program folder: "TXT", "TXT1", "Database" and the settings are found
// relative to it. Always ends in '/'.
#include <QString>
#include <QStringList>

namespace tavok {

extern QString g_strAppPath;

// Sets g_strAppPath to `folder` (made absolute, '/' appended).
void SetAppPath(const QString& folder);
// The folder of the running program, whatever the current directory.
QString ProgramFolder();

}  // namespace tavok
