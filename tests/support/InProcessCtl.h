#pragma once
// tavokctl run in the test's own process, on a virtual handset the test
// keeps: every run talks to that handset, whatever --device says, so what
// it stores lasts from one run to the next.
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "handset/VirtualTransport.h"

namespace tavok::test {

struct CtlOutput {
    int rc;
    QString out;
    QString err;
    // For a failed expectation: the status and everything printed.
    std::string what() const { return "status " + std::to_string(rc) + "\n" + out.toStdString() + err.toStdString(); }
};

// tavokctl --device virtual --folder `folder` ARGS…
inline CtlOutput RunCtlOn(const std::shared_ptr<VirtualHandset>& handset, const QString& folder,
                          const QStringList& args) {
    QString out, err;
    QTextStream o(&out), e(&err);
    const int rc =
        cli::RunCli(QStringList{"--device", "virtual", "--folder", folder} + args, o, e,
                    [handset](const QString&, QString*) { return std::make_unique<VirtualTransport>(handset); });
    o.flush();
    e.flush();
    return {rc, out, err};
}

}  // namespace tavok::test
