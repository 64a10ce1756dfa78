#pragma once
#include <QApplication>

namespace tavok {
// Parses --device SPEC and --folder DIR, sets the program folder, opens the
// main window and runs it; the exit status.
int RunTavokApp(QApplication& app);
} // namespace tavok
