#include <QApplication>

#include "app/AppOptions.h"

int main(int argc, char* argv[]) {
    if (tavok::AsksForHelp(argc, argv)) {
        QCoreApplication app(argc, argv);
        return tavok::PrintTavokHelp();
    }
    QApplication app(argc, argv);
    return tavok::RunTavokApp(app);
}
