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

// --device given several times: a list of distinct devices, hid:all beside
// no other hid device, and none of it a device for MakeTransport alone.
TEST(TransportFactory, SeveralDevicesAreReadIntoOneList) {
    const QString here = QDir::currentPath();
    struct Case {
        QStringList values;
        QStringList specs;  // the list's specs; empty: refused
        bool all;
        const char* why;  // a word the refusal holds
    } cases[] = {
        {{}, {"hid"}, false, ""},
        {{"socket:/a.sock"}, {"socket:/a.sock"}, false, ""},
        {{"socket:/a.sock", "socket:b.sock"}, {"socket:/a.sock", "socket:" + here + "/b.sock"}, false, ""},
        {{"hid:1-2.3", "hid:/dev/hidraw4", "virtual"}, {"hid:1-2.3", "hid:/dev/hidraw4", "virtual"}, false, ""},
        {{"hid:all"}, {}, true, ""},
        {{"hid:all", "socket:/a.sock"}, {"socket:/a.sock"}, true, ""},
        {{"socket:/a.sock", "socket:/a.sock"}, {}, false, "两次"},
        {{"socket:a.sock", "socket:" + here + "/a.sock"}, {}, false, "两次"},
        {{"hid:all", "hid:all"}, {}, false, "两次"},
        {{"hid:all", "hid:1-2.3"}, {}, false, "hid:all"},
        {{"hid", "hid:1-2.3"}, {}, false, "hid"},
        {{"socket:/a.sock", "usb3"}, {}, false, "未知的设备: usb3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.join(' ').toStdString());
        QString why;
        const DeviceList list = ParseDeviceList(c.values, &why);
        const bool refused = *c.why != 0;
        EXPECT_EQ(why.isEmpty(), !refused) << why.toStdString();
        if (refused) {
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
            continue;
        }
        EXPECT_EQ(list.specs, c.specs);
        EXPECT_EQ(list.allHostUnits, c.all);
        EXPECT_EQ(list.several(), c.all || c.specs.size() > 1);
    }
    QString why;
    EXPECT_EQ(MakeTransport("hid:all", &why), nullptr);
    EXPECT_TRUE(why.contains("provision")) << why.toStdString();
}

}  // namespace
