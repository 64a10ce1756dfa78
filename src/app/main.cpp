#include <QApplication>

#include "app/AppOptions.h"

int main(int argc, char* argv[]) {
    if (tavok::AsksForHelp(argc, argv)) {
        QCoreApplication app(argc, argv);
        return tavok::PrintTavokHelp();
    }
    if (!tavok::CanOpenWindow(argc, argv)) return 1;
    QApplication app(argc, argv);
    // The desktop entry's id: the task bar groups the window under it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tavok.Tavok"));
    return tavok::RunTavokApp(app);
}
