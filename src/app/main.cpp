#include <QApplication>

#include "app/CTAVOKDlg.h"
#include "app/AppOptions.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    return tavok::RunTavokApp(app);
}
