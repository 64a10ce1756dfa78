#pragma once
#include <QApplication>

namespace tavok {
// Reads --device SPEC and --folder DIR (--help prints the options), sets the
// program folder, opens the main window and runs it; the exit status (2 for
// wrong usage, an unknown device or a folder that does not exist).
int RunTavokApp(QApplication& app);

// -h / --help anywhere among the arguments: the help is printed without
// opening a window (and without needing a display).
bool AsksForHelp(int argc, char** argv);
int PrintTavokHelp();

// Before the QApplication is made: whether the platform Qt would take can
// open a window (xcb needs DISPLAY, wayland WAYLAND_DISPLAY; offscreen,
// minimal, vnc, eglfs and the like need neither). When it cannot, standard
// error says so and names tavokctl, and the answer is false: the program
// ends with status 1 instead of Qt aborting.
bool CanOpenWindow(int argc, char** argv);
}  // namespace tavok
