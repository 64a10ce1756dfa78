// --device: a relative socket path is the current folder's, fixed when the
// option is read.
#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>

#include "frontend/FrontendSession.h"
#include "frontend/TransportFactory.h"

using namespace tavok;

namespace {

TEST(TransportFactory, ARelativeSocketPathIsTheFolderItWasGivenIn) {
    QTemporaryDir given, later, folder;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(given.path()));
    QCommandLineParser parser;
    AddFrontendOptions(parser);
    ASSERT_TRUE(parser.parse({"tavokctl", "--device", "socket:rel.sock", "--folder", folder.path()}));
    const FrontendOptions options = FrontendOptionsFrom(parser);
    // A change of folder after the option was read does not move the socket.
    ASSERT_TRUE(QDir::setCurrent(later.path()));
    const FrontendBuild build = BuildFrontendSession(options);
    QDir::setCurrent(before);
    ASSERT_TRUE(build) << build.error.toStdString();
    const QString expected = "socket:" + QDir(given.path()).canonicalPath() + "/rel.sock";
    EXPECT_EQ(build.session->link().transport().describe(), expected);

    // Absolute paths and the other devices are left as they are.
    for (const char* spec : {"socket:/run/tavok/handset.sock", "virtual", "hid", "socket:"})
        EXPECT_EQ(AbsoluteDeviceSpec(QString::fromLatin1(spec)), spec);
}

}  // namespace
