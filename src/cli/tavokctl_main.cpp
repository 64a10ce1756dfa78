/*
 * Entry point of tavokctl: a Qt core application whose arguments are handed to RunCli.
 */
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "cli/Cli.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavokctl"));
    tavok::cli::LoadTranslations(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // mid(1) drops the program's own name.
    return tavok::cli::RunCli(app.arguments().mid(1), out, err);
}
