// Ctrl-C on tavokctl: the run ends, with which tables were done, cancelled
// and not started, status 130, and nothing chained after it starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <csignal>
#include <thread>

#include "cli/Cli.h"

using namespace tavok::cli;

namespace {
extern "C" void Ignore(int) {}
}  // namespace

TEST(CliCancel, CtrlCEndsTheRunAndTheChainWithStatus130) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("TXT"));
    {
        // About a second of packets, so Ctrl-C lands inside the stream.
        QFile logo(dir.filePath("TXT/LOGO图片.bin"));
        ASSERT_TRUE(logo.open(QIODevice::WriteOnly));
        logo.write(QByteArray(200 * 54, 'L'));
        QFile machine(dir.filePath("TXT/机器表.TXT"));
        ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
        machine.write("1234\r\n");
    }
    // A Ctrl-C that came before tavokctl took it over must not end the test.
    struct sigaction quiet {
    }, saved{};
    quiet.sa_handler = Ignore;
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGINT, &quiet, &saved);
    std::thread press([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(::getpid(), SIGINT);
    });
    QString out, err;
    QTextStream o(&out), e(&err);
    const int rc = RunCli(
        {"--device", "virtual", "--folder", dir.path(), "download", "logo", "machine", "readback", "machine"}, o, e);
    o.flush();
    press.join();
    sigaction(SIGINT, &saved, nullptr);

    EXPECT_EQ(rc, 130) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("LOGO图片参数  取消发送"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("机器参数  未开始"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("未开始 机器参数"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("回读文件在"))) << "the chained read-back must not start";
    EXPECT_FALSE(QFile::exists(dir.filePath("TXT1/机器表.TXT")));
}
