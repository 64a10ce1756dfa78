// The tavok program without a graphical display: one line naming tavokctl
// and status 1 before Qt would abort; --help needs no display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

struct NoDisplayCase {
    const char* name;
    const char* platform;  // QT_QPA_PLATFORM, or nullptr for none
    QStringList args;
    int status;
    const char* stdoutHas;
    // Both expected texts are matched with contains, so an empty string places no demand on that
    // stream.
    const char* stderrHas;
};

class TavokWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

// The environment is the system one with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed, so
// the result does not depend on the machine's session; QT_QPA_PLATFORM comes back only when the
// case names a platform.
TEST_P(TavokWithoutDisplay, ExitsWithItsOwnMessage) {
    const NoDisplayCase& c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    if (c.platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(c.platform));
    QProcess tavok;
    tavok.setProcessEnvironment(env);
    tavok.start(QStringLiteral(TAVOK_WINDOW_PROGRAM), c.args);
    ASSERT_TRUE(tavok.waitForFinished(30000));
    const QString out = QString::fromUtf8(tavok.readAllStandardOutput());
    const QString err = QString::fromUtf8(tavok.readAllStandardError());
    // NormalExit shows the program left with its own status instead of being killed by an abort.
    EXPECT_EQ(tavok.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(tavok.exitCode(), c.status) << err.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8(c.stdoutHas))) << out.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.stderrHas))) << err.toStdString();
}

// Each case name becomes the test name's suffix. The wayland;xcb case expects the two variables in
// the order the platforms are listed, and --help exits 0 with no display at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, TavokWithoutDisplay,
    ::testing::Values(
        NoDisplayCase{"SessionDefault",
                      nullptr,
                      {"--device", "virtual"},
                      1,
                      "",
                      "tavok: 没有图形显示 (DISPLAY / WAYLAND_DISPLAY 未设置)，无法打开窗口；命令行请用 tavokctl\n"},
        NoDisplayCase{"X11Asked", "xcb", {}, 1, "", "tavok: 没有图形显示 (DISPLAY 未设置)"},
        NoDisplayCase{"WaylandThenX11", "wayland;xcb", {}, 1, "", "(WAYLAND_DISPLAY / DISPLAY 未设置)"},
        NoDisplayCase{"Help", nullptr, {"--help"}, 0, "用法: tavok", ""}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

}  // namespace
