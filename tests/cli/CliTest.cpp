// tavokctl end to end: the same core as the window, the terminal as screen.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTextStream>
#include <csignal>

#include "cli/Cli.h"
#include "cli/ResultJson.h"
#include "cli/Terminal.h"
#include "handset/VirtualTransport.h"
#include "registry/Journal.h"

using namespace tavok;
using namespace tavok::cli;

namespace {

// Exit status and the captured text of both streams for one tavokctl run.
struct CtlResult {
    int rc;
    QString out;
    QString err;
};

// The default MakeTransport builds whatever --device names. Tests pass their own maker to watch or
// replace the transport.
CtlResult Ctl(const QStringList& args, const TransportMaker& makeTransport = MakeTransport) {
    QString out, err;
    QTextStream o(&out), e(&err);
    const int rc = RunCli(args, o, e, makeTransport);
    o.flush();
    e.flush();
    return {rc, out, err};
}

// tavokctl runs with one in-process handset that the test keeps, whatever
// --device names: a command line that is read wrongly still talks to it, and
// the handset's count of received reports shows it.
struct WatchedHandset : ::testing::Test {
    QTemporaryDir dir;
    // The fixture and every transport the maker returns share this handset. Its tables and
    // reportsReceived therefore persist from one run to the next and stay visible to the test.
    std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>();
    CtlResult Run(const QStringList& args) {
        // The lambda ignores the spec and the error pointer. Every run, including one whose
        // --device was misread, gets a transport on the same handset.
        return Ctl(args, [this](const QString&, QString*) { return std::make_unique<VirtualTransport>(handset); });
    }
};

}  // namespace

TEST_F(WatchedHandset, UsageErrorsExitWith2AndSendNothing) {
    // The folder-only cases put --device or -v after the command. This checks that a global option
    // in that position is refused rather than taken.
    const QStringList device = {"--device", "virtual", "--folder", dir.path()};
    const QStringList folder = {"--folder", dir.path()};
    struct Case {
        QStringList args;
        QString err;  // part of the message on standard error
    } cases[] = {
        {device + QStringList{"init", "--help"}, "帮助要单独使用"},
        {device + QStringList{"company", "--help", "x"}, "帮助要单独使用"},
        {folder + QStringList{"init", "--device", "virtual"}, "--device 是全局选项"},
        {folder + QStringList{"version", "-v"}, "-v 是全局选项"},
        {device + QStringList{"--decode", "version"}, "--decode 要和 -v 一起用"},
        {device + QStringList{"company", "TAVOK"}, "缺少参数 TEL"},
        {device + QStringList{"version", "now"}, "多余的参数: now"},
        {device + QStringList{"init", "--force"}, "force"},
        {device + QStringList{"serial", "write", "KVR", "12", "7", "--owner", "x"}, "owner"},
        {device + QStringList{"font", "write", "f.bin", "--auth-code-file"}, "auth-code-file"},
        {device + QStringList{"download", "dishes", "menus"}, "未知的参数表 menus"},
        {device + QStringList{"download", "dishes", "readback", "menus"}, "未知的参数表 menus"},
        {device + QStringList{"serial"}, "serial 后面要跟子命令: read, write"},
        {device + QStringList{"reboot"}, "未知命令 reboot"},
        {device + QStringList{"--version"}, "--version 要单独使用"},
        {device + QStringList{"help", "init"}, "帮助要单独使用"},
        {QStringList{"--colour"} + device + QStringList{"init"}, "colour"},
        {device, "缺少命令"},
        {{"--folder", dir.filePath("missing"), "--device", "virtual", "init"}, "文件夹不存在"},
    };
    // Every case must exit with status 2, name the problem on standard error, and write nothing to
    // standard output.
    for (const auto& c : cases) {
        const CtlResult r = Run(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.rc, 2) << what;
        EXPECT_TRUE(r.err.contains(c.err)) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << what << "\n" << r.out.toStdString();
    }
    // Checked after all cases: no report and no table reached the handset, so every refusal
    // happened before any transport was used.
    EXPECT_EQ(handset->reportsReceived, 0u);
    EXPECT_TRUE(handset->tables.empty());

    // The same handset does hear a command that is read right.
    EXPECT_EQ(Run(device + QStringList{"version"}).rc, 0);
    // This is the positive control. Without it, a handset that never counted reports would also
    // pass the zero checks above.
    EXPECT_GT(handset->reportsReceived, 0u);
}

TEST_F(WatchedHandset, HelpAndVersionPrintWithoutTouchingTheDevice) {
    struct Case {
        QStringList args;
        QStringList expected;  // parts of standard output
    } cases[] = {
        {{"--help"}, {"tavokctl help COMMAND", "--device <SPEC>", "serial write", "registry delete", "退出状态"}},
        {{"-h"}, {"--folder <DIR>"}},
        {{"help"}, {"font erase"}},
        {{"help", "serial", "write"}, {"tavokctl [全局选项] serial write [选项] PREFIX MIDDLE SEQUENCE", "--user <U>"}},
        {{"serial", "write", "--help"}, {"--remark <R>", "SEQUENCE"}},
        {{"download", "--help"}, {"[TABLE…] [readback [TABLE…]]", "seat-types"}},
        {{"--version"}, {QStringLiteral("tavokctl %1\n").arg(TAVOK_VERSION)}},
    };
    // Help and version must succeed with an empty standard error, and every expected part must be
    // in standard output.
    for (const auto& c : cases) {
        const CtlResult r = Run(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.rc, 0) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << what << "\n" << r.err.toStdString();
        for (const QString& part : c.expected) EXPECT_TRUE(r.out.contains(part)) << what << "\n" << r.out.toStdString();
    }
    // --version prints the program's own version from TAVOK_VERSION. It never sends the device's
    // version command.
    EXPECT_FALSE(Run({"--version"}).out.contains("软件版本号"));  // not the device's version command
    EXPECT_EQ(handset->reportsReceived, 0u);
}

TEST_F(WatchedHandset, OptionsMayFollowTheArgumentsAndDoubleDashEndsThem) {
    const QStringList base = {"--device", "virtual", "--folder", dir.path()};
    // "--" lets a name that starts with a dash through as it is.
    const CtlResult r = Run(base + QStringList{"company", "--", "-TAVOK-", "010"});
    EXPECT_EQ(r.rc, 0) << r.err.toStdString();
    // The table the handset stores under key 0xCF must start with the name exactly as given,
    // dashes included.
    EXPECT_TRUE(handset->tables[0xCF].startsWith("-TAVOK-")) << handset->tables[0xCF].toStdString();
}

// No fixture is used here. MakeTransport builds the virtual device from "--device virtual" itself,
// and a new folder serves each run.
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
    // Monitor lines go to standard error only. Standard output is left for results.
    EXPECT_TRUE(r.err.contains("Write:0055AA01E1001D")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Read :0055AA02E1")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Write:"));

    // --decode: the same lines as the window's decoded monitor.
    const CtlResult d = Ctl({"--device", "virtual", "--folder", dir.path(), "-v", "--decode", "version"});
    EXPECT_EQ(d.rc, 0);
    // One version exchange must give exactly two decoded lines, one written and one read.
    const QStringList lines = d.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << d.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Write: 主机→设备 E1 读取程序版本号"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Read : 设备→主机 E1 读取程序版本号 \""))) << lines[1].toStdString();
}

TEST(Cli, NoHandsetFailsWithTheSystemsMessageOnStandardError) {
    QTemporaryDir dir;
    // The socket path names no existing file, so there is nothing to connect to. The failure
    // happens at run time, so the status is 1, not the usage status 2.
    const CtlResult r = Ctl({"--device", "socket:" + dir.filePath("nobody.sock"), "--folder", dir.path(), "init"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("设备未连接，请连接设备！")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("初始化主机失败！")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
}

TEST(Cli, AnUnknownDeviceIsRefusedWithStatus2) {
    QTemporaryDir dir;
    // An unknown device spec is a usage error. The run exits with status 2 without trying any
    // transport.
    const CtlResult r = Ctl({"--device", "usb3", "--folder", dir.path(), "init"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(r.err.contains("未知的设备: usb3")) << r.err.toStdString();
}

// Several devices are for provision's lanes only: any other command given
// several refuses before a transport is even made.
TEST(Cli, SeveralDevicesAreRefusedByEveryCommandButProvision) {
    QTemporaryDir dir;
    int made = 0;
    // Counts every transport request and passes it on to MakeTransport. A count still at 0 after a
    // case shows the refusal came first.
    auto counting = [&made](const QString& spec, QString* error) {
        ++made;
        return MakeTransport(spec, error);
    };
    const QStringList two = {"--device", "socket:" + dir.filePath("a.sock"), "--device",
                             "socket:" + dir.filePath("b.sock")};
    const QStringList all = {"--device", "hid:all"};
    struct Case {
        QStringList devices;
        QStringList command;
        const char* says;
    } cases[] = {
        {two, {"version"}, "给了 2 个"},
        {two, {"download", "all"}, "给了 2 个"},
        {two, {"check"}, "给了 2 个"},
        {all, {"init"}, "所有连接的主机"},
        {all, {"devices"}, "所有连接的主机"},
        {two + QStringList{"--json"}, {"serial", "read"}, "给了 2 个"},
        {{"--device", "virtual", "--device", "virtual"}, {"version"}, "两次"},
    };
    // The cases include several devices for ordinary commands, "hid:all" for init and devices, and
    // the same device given twice. All of them must be refused.
    for (const Case& c : cases) {
        const CtlResult r = Ctl(c.devices + QStringList{"--folder", dir.path()} + c.command, counting);
        const std::string what = (c.devices + c.command).join(' ').toStdString() + "\n" + r.err.toStdString();
        EXPECT_EQ(r.rc, 2) << what;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << what;
        EXPECT_EQ(made, 0) << what;
        // The sixth case adds --json to the devices. Its refusal must also appear on standard
        // output as a record with status "usage".
        if (c.devices.contains("--json"))
            EXPECT_TRUE(r.out.contains("\"status\":\"usage\"")) << r.out.toStdString();
        else
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST(Cli, SerialWriteRegistersAndRefusesADuplicate) {
    QTemporaryDir dir;
    const QStringList base = {"--device", "virtual", "--folder", dir.path()};
    ASSERT_EQ(Ctl(base + QStringList{"registry", "init"}).rc, 0);

    // The remark contains a quote and a semicolon. The CSV listing must show it unchanged.
    const CtlResult first =
        Ctl(base + QStringList{"serial", "write", "KVR", "12", "7", "--user", "张三", "--remark", "a'b;c"});
    EXPECT_EQ(first.rc, 0) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("当前点菜机串号: KVR1200700"));
    EXPECT_TRUE(first.out.trimmed().endsWith("701")) << first.out.toStdString();

    // The arguments ("12","7") and ("1200","700") both give KVR1200700, as the expected text
    // shows. This second write is therefore a duplicate and must fail.
    const CtlResult again = Ctl(base + QStringList{"serial", "write", "KVR", "1200", "700"});
    EXPECT_NE(again.rc, 0);
    EXPECT_TRUE(again.err.contains("已登记")) << again.err.toStdString();

    const CtlResult list = Ctl(base + QStringList{"registry", "list", "--csv"});
    EXPECT_EQ(list.rc, 0);
    EXPECT_TRUE(list.out.contains(",KVR1200700,张三,a'b;c")) << list.out.toStdString();
    // A count of 1 shows that the refused write added no second row.
    EXPECT_EQ(list.out.count("KVR1200700"), 1);
}

TEST(Cli, ReconcileReportsANumberAnotherStationRegisteredAsAConflict) {
    QTemporaryDir dir;
    const QStringList base = {"--device", "virtual", "--folder", dir.path()};
    ASSERT_EQ(Ctl(base + QStringList{"registry", "init"}).rc, 0);
    ASSERT_EQ(Ctl(base + QStringList{"serial", "write", "KVR", "0001", "001", "--user", "李四"}).rc, 0);
    // This station journalled the same number under a reservation of its own.
    const QString journal = RegistryJournalPath(dir.path());
    QString error;
    ASSERT_TRUE(AppendJournal(journal, {"2026-01-02 03:04:05", "KVR0001001", "张三", "", "pos-1/t/1"}, &error));
    ASSERT_TRUE(AppendJournal(journal, {"2026-01-02 03:04:06", "KVR0001002", "王五", "", "pos-1/t/2"}, &error));

    const CtlResult r = Ctl(base + QStringList{"registry", "reconcile"});
    // Status 1 even though one number was registered, because the run reports a conflict.
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.contains("已登记: KVR0001002")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("登记冲突")) << r.err.toStdString();
    for (const char* part : {"KVR0001001", "张三", "李四", "pos-1", "2026-01-02 03:04:05"})
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(part))) << r.err.toStdString() << " lacks " << part;
    // After reconcile, only the conflicting journal line remains. The registered line has been
    // removed.
    const auto left = ReadJournal(journal, &error);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().serial, "KVR0001001");
    EXPECT_EQ(left->front().token, "pos-1/t/1");
}

// A write whose answer and read-back are both lost: status 3, the number
// stays reserved; `registry resolve` settles it once the handset answers.
TEST_F(WatchedHandset, SerialWriteOfUnknownOutcomeStaysReservedUntilResolved) {
    const QStringList base = {"--device", "virtual", "--folder", dir.path()};
    ASSERT_EQ(Run(base + QStringList{"registry", "init"}).rc, 0);
    // The answer to code 0xE8 is dropped. Once the handset receives a report whose byte at index 4
    // is 0xE9, the fault moves to that code, so the following answer is lost too.
    handset->faults.answerCode = 0xE8;
    handset->faults.answer = VirtualHandset::Answer::Dropped;
    handset->onReceive = [h = handset.get()](const Report& r) {
        if (r[4] == 0xE9) h->faults.answerCode = 0xE9;
    };
    const CtlResult written = Run(base + QStringList{"serial", "write", "KVR", "0003", "007"});
    EXPECT_EQ(written.rc, kNotRegisteredStatus) << written.err.toStdString();
    EXPECT_FALSE(written.out.contains("当前点菜机串号")) << written.out.toStdString();
    EXPECT_TRUE(written.err.contains("tavokctl registry resolve KVR0003007")) << written.err.toStdString();
    // The number appears in the listing between tabs. This shows it was kept rather than dropped.
    EXPECT_TRUE(Run(base + QStringList{"registry", "list"}).out.contains(QStringLiteral("\tKVR0003007\t")));
    // The faults are cleared so that the later resolve runs can read the handset.
    handset->faults.answerCode = 0;
    handset->onReceive = nullptr;

    const struct {
        bool plugged;
        int rc;
        const char* told;
    } steps[] = {
        {false, kNotRegisteredStatus, "获取点菜机串号失败！串号 KVR0003007 仍保留为预留"},
        {true, kOkStatus, "点菜机中的串号为 KVR0003007，已确认登记！"},
        {true, kOkStatus, "串号 KVR0003007 没有预留，无需核对！"},
    };
    // The steps depend on each other. Unplugged, the number stays reserved. Plugged, the handset
    // confirms it. A third attempt finds no reservation left.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.told);
        handset->setPlugged(step.plugged);
        const CtlResult r = Run(base + QStringList{"registry", "resolve", "KVR0003007"});
        EXPECT_EQ(r.rc, step.rc);
        EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(step.told))) << (r.out + r.err).toStdString();
    }
    const CtlResult list = Run(base + QStringList{"registry", "list"});
    EXPECT_TRUE(list.out.contains("KVR0003007")) << list.out.toStdString();
    // Once resolved, the listing shows no reservation marker for the number.
    EXPECT_FALSE(list.out.contains(QStringLiteral("预留"))) << list.out.toStdString();
}

// A number whose reservation was released is in no handset: the journal
// line the unknown write left is dropped, so reconcile does not register it.
TEST_F(WatchedHandset, AReleasedReservationLeavesNothingForReconcile) {
    const QStringList base = {"--device", "virtual", "--folder", dir.path()};
    ASSERT_EQ(Run(base + QStringList{"registry", "init"}).rc, 0);
    handset->setPlugged(false);  // neither the answer nor the read-back comes
    handset->faults.unplugAfterReports = -1;
    handset->setPlugged(true);
    handset->faults.answerCode = 0xE8;
    handset->faults.answer = VirtualHandset::Answer::Dropped;
    handset->onReceive = [h = handset.get()](const Report& r) {
        if (r[4] == 0xE9) h->faults.answerCode = 0xE9;
    };
    ASSERT_EQ(Run(base + QStringList{"serial", "write", "KVR", "0003", "007"}).rc, kNotRegisteredStatus);
    handset->faults.answerCode = 0;
    handset->onReceive = nullptr;
    // The handset at hand holds another number. Resolve therefore does not find the reserved
    // number in it and still ends with kOkStatus.
    handset->serial = "OTHER00001";  // the handset at hand holds another number

    const CtlResult resolved = Run(base + QStringList{"registry", "resolve", "KVR0003007"});
    EXPECT_EQ(resolved.rc, kOkStatus) << resolved.err.toStdString();
    const CtlResult reconciled = Run(base + QStringList{"registry", "reconcile"});
    EXPECT_EQ(reconciled.rc, kOkStatus) << reconciled.err.toStdString();
    // Reconcile must not register the number afterwards, so the listing no longer contains it.
    EXPECT_FALSE(Run(base + QStringList{"registry", "list"}).out.contains("KVR0003007"));
}

// Ctrl-C at a password prompt ends the program with the terminal as it
// was: echo back on. The prompt runs in a child on a pseudo-terminal.
TEST(Terminal, CtrlCAtASecretPromptRestoresTheEcho) {
    int master = -1, slave = -1;
    // The child reads from slave as its terminal. The parent uses the same descriptor to watch the
    // echo flag.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Echo must be on at the start. Otherwise the final check would prove nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // In the child, the pseudo-terminal becomes standard input, so ReadSecret turns the echo off
    // on it.
    if (child == 0) {
        dup2(slave, STDIN_FILENO);
        QString prompt;
        QTextStream err(&prompt);
        ReadSecret(QStringLiteral("删除密码: "), false, err);
        _exit(0);  // only when the read ended without the signal
    }
    // Wait until the child has turned the echo off, then interrupt it.
    termios now{};
    // Polls up to 500 times at 10 ms intervals, about five seconds, for the child to switch the
    // echo off.
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(tcgetattr(slave, &now), 0);
        if (!(now.c_lflag & ECHO)) break;
        usleep(10 * 1000);
    }
    ASSERT_FALSE(now.c_lflag & ECHO) << "the prompt never turned the echo off";
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must end by SIGINT itself, not by _exit. This shows the signal interrupted the
    // prompt.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);  // ended as Ctrl-C ends a program
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    // The echo flag must be back on the shared terminal after the child has died.
    EXPECT_TRUE(now.c_lflag & ECHO);
    close(master);
    close(slave);
}
