// tavokctl end to end: the same core as the window, the terminal as screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include "cli/Cli.h"

using namespace tavok::cli;

namespace {

struct CtlResult {
    int rc;
    QString out;
    QString err;
};

CtlResult Ctl(const QStringList& args) {
    QString out, err;
    QTextStream o(&out), e(&err);
    const int rc = RunCli(args, o, e);
    o.flush();
    e.flush();
    return {rc, out, err};
}

} // namespace

TEST(Cli, DeviceCommandsOnTheVirtualHandset) {
    QTemporaryDir dir;
    const QStringList base = {"--device", "virtual", "--folder", dir.path()};
    struct Case {
        QStringList args;
        QString expected;
    } cases[] = {
        {{"version"}, "成功获取软件版本号！"},
        {{"serial", "read"}, "当前点菜机串号: KVR0001001"},
        {{"company", "TAVOK", "010-12345678"}, "成功写入公司信息和电话号码！"},
    };
    for (const auto& c : cases) {
        const CtlResult r = Ctl(base + c.args);
        EXPECT_EQ(r.rc, 0) << c.args.join(' ').toStdString() << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.expected)) << r.out.toStdString();
    }
}

TEST(Cli, VerboseWritesTheMonitorLinesToStandardError) {
    QTemporaryDir dir;
    const CtlResult r = Ctl({"--device", "virtual", "--folder", dir.path(), "-v", "version"});
    EXPECT_TRUE(r.err.contains("Write:0055AA01E1001D")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Read :0055AA02E1")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Write:"));
}

TEST(Cli, NoHandsetFailsWithTheSystemsMessage) {
    QTemporaryDir dir;
    const CtlResult r = Ctl({"--device", "socket:" + dir.filePath("nobody.sock"), "--folder", dir.path(), "init"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.contains("设备未连接，请连接设备！"));
    EXPECT_TRUE(r.out.contains("初始化主机失败！"));
}

TEST(Cli, WrongUsageIsRefusedWithStatus2) {
    QTemporaryDir dir;
    EXPECT_EQ(Ctl({"--folder", dir.path(), "bogus"}).rc, 2);
    EXPECT_EQ(Ctl({"--device", "usb3", "--folder", dir.path(), "init"}).rc, 2);
    EXPECT_EQ(Ctl({"--folder", dir.filePath("missing"), "init"}).rc, 2);
    EXPECT_EQ(Ctl({}).rc, 2);
}

TEST(Cli, SerialWriteRegistersAndRefusesADuplicate) {
    QTemporaryDir dir;
    const QStringList base = {"--device", "virtual", "--folder", dir.path()};
    ASSERT_EQ(Ctl(base + QStringList{"registry", "init"}).rc, 0);

    const CtlResult first = Ctl(base + QStringList{"serial", "write", "KVR", "12", "7", "--user", "张三", "--remark", "a'b;c"});
    EXPECT_EQ(first.rc, 0) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("当前点菜机串号: KVR1200700"));
    EXPECT_TRUE(first.out.trimmed().endsWith("701")) << first.out.toStdString();

    const CtlResult again = Ctl(base + QStringList{"serial", "write", "KVR", "1200", "700"});
    EXPECT_NE(again.rc, 0);
    EXPECT_TRUE(again.out.contains("已登记")) << again.out.toStdString();

    const CtlResult list = Ctl(base + QStringList{"registry", "list", "--csv"});
    EXPECT_EQ(list.rc, 0);
    EXPECT_TRUE(list.out.contains(",KVR1200700,张三,a'b;c")) << list.out.toStdString();
    EXPECT_EQ(list.out.count("KVR1200700"), 1);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
