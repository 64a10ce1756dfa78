#pragma once
// The working folder ("the program folder" of the original design): "TXT",
// "TXT1", "Database" and the settings are found relative to it. It belongs to
// the front end's session and is handed to whatever needs it; as a text it
// always ends in '/'.
#include <QString>
#include <QStringList>

namespace tavok {

// `folder` made absolute, with '/' appended.
QString AppPathOf(const QString& folder);
// The folder of the running program, whatever the current directory.
QString ProgramFolder();

}  // namespace tavok
