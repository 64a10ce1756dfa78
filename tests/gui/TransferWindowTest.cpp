#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <set>

#include "app/CTAVOKDlg.h"
#include "app/MonitorPane.h"
#include "app/commands/CChartDlg.h"
#include "app/transfer/CProgressDlg.h"
#include "commands/FontLibrary.h"
#include "device/AppPath.h"
#include "handset/VirtualTransport.h"
#include "registry/Settings.h"
#include "transfer/Catalogue.h"

using namespace tavok;

namespace {
// The virtual handset with the wait for an answer that cannot come cut short
// (a read that times out once gives up).
class NoWaitTransport : public VirtualTransport {
public:
    using VirtualTransport::VirtualTransport;
    ReadStatus read(Report& report, int) override {
        const ReadStatus s = VirtualTransport::read(report, 0);
        return s == ReadStatus::Timeout ? ReadStatus::Gone : s;
    }
};
}  // namespace

// The main window on the virtual handset, in a temporary program folder that
// holds the sample restaurant.
class TransferWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QDir root(m_dir.path());
        root.mkpath("TXT");
        const QString sample = QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT");
        for (const QString& name : QDir(sample).entryList(QDir::Files))
            QFile::copy(sample + '/' + name, m_dir.path() + "/TXT/" + name);
        appPath = AppPathOf(m_dir.path());
        handset = std::make_shared<VirtualHandset>();
        dlg = std::make_unique<CTAVOKDlg>(std::make_unique<VirtualTransport>(handset), appPath);
        dlg->session().setSleeper([this](int ms) { slept += ms; });
        dlg->setMessageHandler([this](const QString& text, const QString&, MsgButtons, MsgIcon) {
            messages << text;
            return answer;
        });
    }

    void tick(int id, bool on) { dlg->control<QCheckBox>(id)->setChecked(on); }
    // Only the table of check box `id` is ticked.
    void tickOnly(int id) {
        for (const auto& e : Catalogue()) tick(e.checkBoxId, e.checkBoxId == id);
    }
    QByteArray readFile(const QString& rel) {
        QFile f(appPath + rel);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QString& rel, const QByteArray& bytes) {
        QFile f(appPath + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << rel.toStdString();
        f.write(bytes);
    }
    QStringList statusLines() const { return dlg->statusPane()->toPlainText().split('\n', Qt::SkipEmptyParts); }
    QStringList statusLinesWith(const QString& part) const { return statusLines().filter(part); }
    // A new window on the same handset and folder, as at the next start.
    void reopen() {
        dlg = std::make_unique<CTAVOKDlg>(std::make_unique<VirtualTransport>(handset), appPath);
        dlg->session().setSleeper([](int) {});
        dlg->setMessageHandler([this](const QString& text, const QString&, MsgButtons, MsgIcon) {
            messages << text;
            return answer;
        });
    }

    QTemporaryDir m_dir;
    QString appPath;  // the working folder, ending in '/'
    std::shared_ptr<VirtualHandset> handset;
    std::unique_ptr<CTAVOKDlg> dlg;
    QStringList messages;
    MsgResult answer = MsgResult::Ok;
    int slept = 0;
};

TEST_F(TransferWindow, DownloadAndReadBackTheTickedTables) {
    tick(1004, false);  // 菜品表 left out
    tick(1017, true);   // 机器表 added
    dlg->OnDownloadParameters();
    EXPECT_EQ(handset->tables.count(kDishesDownloadCode), 0u);
    EXPECT_EQ(handset->tables.count(kCategoriesDownloadCode), 1u);
    EXPECT_EQ(handset->tables[kMachineDownloadCode], QByteArray("0001001600300002"));
    EXPECT_EQ(dlg->m_bSelect[0], 0);
    EXPECT_EQ(dlg->m_bSelect[13], 1);
    EXPECT_FALSE(dlg->progressDlg().isShown());
    EXPECT_FALSE(dlg->session().isBusy());

    dlg->OnReadBackParameters();
    EXPECT_EQ(readFile("TXT1/机器表.TXT"), QByteArray("0001\r\n0016\r\n0030\r\n0002\r\n"));
    EXPECT_EQ(readFile("TXT1/菜品类别表.txt").count("\r\n"), readFile("TXT/菜品类别表.txt").count("\r\n"));
    EXPECT_FALSE(QFile::exists(appPath + "TXT1/菜品表.TXT"));
    EXPECT_FALSE(dlg->progressDlg().isShown());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    // Once the progress window is gone the status pane still tells each
    // table's result.
    const QString status = dlg->statusPane()->toPlainText();
    for (const char* line : {"菜品类别参数发送成功", "机器参数发送成功"})
        EXPECT_TRUE(status.contains(QString::fromUtf8(line))) << line;
    EXPECT_EQ(status.count(QStringLiteral("机器参数发送成功")), 2);  // download and read-back
}

// The check before the download names the files that are missing, with
// their folder. Yes sends the rest (a missing table fails as ever), and the
// status pane sums the run up.
TEST_F(TransferWindow, MissingFilesAreNamedInTheQuestion) {
    dlg = std::make_unique<CTAVOKDlg>(std::make_unique<NoWaitTransport>(handset), appPath);
    dlg->session().setSleeper([](int) {});
    dlg->setMessageHandler([this](const QString& text, const QString&, MsgButtons, MsgIcon) {
        messages << text;
        return answer;
    });
    QFile::remove(appPath + "TXT/机器表.TXT");
    tickOnly(1005);
    tick(1017, true);
    const QString question = QStringLiteral(
                                 "文件夹 %1 中缺少1个参数表的文件，这些表将发送失败:\n"
                                 "机器表.TXT (机器参数)\n\n仍然下载参数吗？")
                                 .arg(QDir::toNativeSeparators(appPath + "TXT"));

    answer = MsgResult::No;
    dlg->OnDownloadParameters();
    EXPECT_EQ(messages, QStringList{question});
    EXPECT_EQ(handset->reportsReceived, 0u);
    EXPECT_EQ(statusLinesWith(QStringLiteral("参数文件缺失，未下载参数")).size(), 1);

    messages.clear();
    answer = MsgResult::Yes;
    dlg->OnDownloadParameters();
    EXPECT_EQ(messages, QStringList{question});
    EXPECT_EQ(handset->tables.count(kCategoriesDownloadCode), 1u);
    EXPECT_EQ(
        statusLinesWith(QStringLiteral("无法打开 ") + QDir::toNativeSeparators(appPath + "TXT/机器表.TXT")).size(), 1);
    EXPECT_EQ(statusLines().last(), QStringLiteral("2 个表：1 成功，1 失败"));
}

// None of the selected tables has its file: nothing is sent, and the sample
// restaurant is offered where there is one (copied, it is looked at before
// it goes anywhere).
TEST_F(TransferWindow, NoFilesAtAllOffersTheSampleRestaurant) {
    for (const QString& name : QDir(appPath + "TXT").entryList(QDir::Files)) QFile::remove(appPath + "TXT/" + name);
    tickOnly(1004);
    tick(1017, true);
    const QString missing =
        QStringLiteral("文件夹 %1 中没有所选参数表的文件:\n菜品表.TXT (菜品参数)\n机器表.TXT (机器参数)\n\n")
            .arg(QDir::toNativeSeparators(appPath + "TXT"));
    struct Case {
        const char* name;
        bool sample;
        MsgResult answer;
        QString question;
        bool copied;
    } cases[] = {
        {"no sample", false, MsgResult::Ok, missing + QStringLiteral("未下载参数。"), false},
        {"sample declined", true, MsgResult::No, missing + QStringLiteral("是否复制示例餐厅的参数表？"), false},
        {"sample copied", true, MsgResult::Yes, missing + QStringLiteral("是否复制示例餐厅的参数表？"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg->setSampleFolder(c.sample ? QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT") : QString());
        messages.clear();
        answer = c.answer;
        dlg->OnDownloadParameters();
        EXPECT_EQ(messages, QStringList{c.question});
        EXPECT_EQ(QFile::exists(appPath + "TXT/菜品表.TXT"), c.copied);
        EXPECT_EQ(handset->reportsReceived, 0u);
    }
    EXPECT_EQ(statusLinesWith(QStringLiteral("已复制示例餐厅的参数表")).size(), 1);
}

// Closing the window while a command runs asks first. No: the run goes on
// and the window stays. Yes: the run stops after the table under way, the
// window stays on screen until it has, then it ends.
TEST_F(TransferWindow, ClosingDuringATransferAsksFirst) {
    enum class Way { CloseButton, Escape, ExitButton };
    struct Case {
        const char* name;
        Way way;
        MsgResult answer;
    } cases[] = {
        {"close, no", Way::CloseButton, MsgResult::No},
        {"close, yes", Way::CloseButton, MsgResult::Yes},
        {"escape, yes", Way::Escape, MsgResult::Yes},
        {"exit, no", Way::ExitButton, MsgResult::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        writeFile("TXT/菜品表.TXT", QByteArray("x\r\n").repeated(20));  // 2000 bytes: 38 packets
        tickOnly(1004);
        tick(1005, true);
        dlg->show();
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        std::set<std::uint8_t> codes;
        handset->onReceive = [&](const Report& r) { codes.insert(r[4]); };
        messages.clear();
        answer = c.answer;
        int pauses = 0;
        bool hiddenDuringRun = false;
        dlg->session().setSleeper([&](int) {
            if (!dlg->isVisible()) hiddenDuringRun = true;
            if (++pauses != 3) return;
            switch (c.way) {
                case Way::CloseButton:
                    dlg->close();
                    break;
                case Way::Escape:
                    QTest::keyClick(dlg.get(), Qt::Key_Escape);
                    break;
                case Way::ExitButton:
                    dlg->control<QPushButton>(1003)->click();
                    break;
            }
        });
        dlg->OnDownloadParameters();
        EXPECT_EQ(messages, QStringList{CTAVOKDlg::kEndQuestion});
        EXPECT_FALSE(hiddenDuringRun);
        EXPECT_TRUE(dlg->isVisible());
        const bool yes = c.answer == MsgResult::Yes;
        // Yes: the second table never starts.
        EXPECT_EQ(codes.count(kCategoriesDownloadCode), yes ? 0u : 1u);
        for (int i = 0; i < 100 && dlg->isVisible(); ++i) QTest::qWait(20);
        EXPECT_EQ(dlg->isVisible(), !yes);
        EXPECT_EQ(finished.size(), yes ? 1 : 0);
    }
}

TEST_F(TransferWindow, CancelFromTheProgressWindowEndsTheTable) {
    handset->tables[kDishesDownloadCode] = QByteArray(54 * 40, 'x');
    for (const auto& e : Catalogue()) tick(e.checkBoxId, false);
    tick(1004, true);
    QFile::remove(appPath + "TXT1/菜品表.TXT");
    // Cancel pressed once the stream is running.
    int pumped = 0;
    handset->onReceive = [&](const Report&) {
        QTimer::singleShot(0, dlg.get(), [&] { dlg->progressDlg().OnCancel(); });
        ++pumped;
    };
    dlg->OnReadBackParameters();
    EXPECT_EQ(pumped, 1);
    // Request and first packet logged, then at most a packet or two more.
    const QString log = dlg->monitorPane()->toPlainText();
    EXPECT_TRUE(log.contains("Read :0055AA02D1")) << log.toStdString();
    EXPECT_FALSE(log.contains("Read005:"));
    EXPECT_FALSE(QFile::exists(appPath + "TXT1/菜品表.TXT"));
    EXPECT_FALSE(dlg->session().cancelRequested());
}

// While a download runs, every control that would start something is pressed
// from inside the download's pauses (where the pump delivers the operator's
// clicks): each one is refused, no other code reaches the handset, no window
// opens, and the selection and bar the download works from stay as they were.
TEST_F(TransferWindow, ControlsAreRefusedWhileATransferRuns) {
    for (const auto& e : Catalogue()) tick(e.checkBoxId, false);
    tick(1005, true);
    tick(1017, true);
    std::set<std::uint8_t> codes;
    handset->onReceive = [&](const Report& r) { codes.insert(r[4]); };
    int chosen = 0;
    dlg->setFileChooser([&](const QString&) {
        ++chosen;
        return QString();
    });
    QStringList opened;  // modal windows that opened anyway (closed again)
    bool pressed = false;
    int rangeAfter = 0;
    dlg->session().setSleeper([&](int) {
        if (pressed) return;
        pressed = true;
        const int range = dlg->progressDlg().range();
        // Command buttons, the toggle, the registered-devices list, the
        // hidden default button (Enter).
        for (int id : {1000, 1001, 1002, 1020, 1021, 1022, 1026, 1034, 1037, 3, 1032, 1}) {
            QTimer::singleShot(0, dlg.get(), [&, id] {
                QWidget* w = QApplication::activeModalWidget();
                if (!w || w == &dlg->progressDlg()) return;
                opened << QStringLiteral("%1:%2").arg(id).arg(w->metaObject()->className());
                w->close();
            });
            dlg->control<QPushButton>(id)->click();
        }
        rangeAfter = dlg->progressDlg().range();
        EXPECT_EQ(rangeAfter, range);
    });
    dlg->OnDownloadParameters();

    ASSERT_TRUE(pressed);
    EXPECT_EQ(codes, (std::set<std::uint8_t>{kCategoriesDownloadCode, kMachineDownloadCode}));
    EXPECT_EQ(handset->tables[kMachineDownloadCode], QByteArray("0001001600300002"));
    EXPECT_TRUE(opened.isEmpty()) << opened.join(' ').toStdString();
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    for (int i = 0; i < kTableCount; ++i) EXPECT_EQ(dlg->m_bSelect[i], i == 1 || i == 13 ? 1 : 0) << i;
    EXPECT_EQ(dlg->control<QPushButton>(3)->text(), QStringLiteral("取消全部"));
    EXPECT_TRUE(dlg->control<QCheckBox>(1005)->isChecked());
    EXPECT_FALSE(dlg->control<QCheckBox>(1004)->isChecked());
    EXPECT_FALSE(dlg->progressDlg().isShown());

    // Idle again: the toggle works.
    dlg->control<QPushButton>(3)->click();
    EXPECT_EQ(dlg->control<QPushButton>(3)->text(), QStringLiteral("选择全部"));
}

TEST_F(TransferWindow, FirmwareNeedsAFileAndShowsNoBox) {
    int chooserCalls = 0;
    dlg->setFileChooser([&](const QString& filter) {
        ++chooserCalls;
        EXPECT_EQ(filter, QStringLiteral("升级程序 (*.bin);;所有文件 (*)"));
        return QString();
    });
    dlg->OnDownloadUpgrade();
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(handset->reportsReceived, 0u);
    EXPECT_FALSE(dlg->progressDlg().isShown());

    QFile fw(appPath + "fw.bin");
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.write(QByteArray(1000, '\x7E'));
    fw.close();
    dlg->setFileChooser([&](const QString&) { return fw.fileName(); });
    dlg->OnDownloadUpgrade();
    EXPECT_EQ(handset->firmware, QByteArray(1000, '\x7E'));
    EXPECT_FALSE(dlg->progressDlg().isShown());
    EXPECT_TRUE(messages.isEmpty());
}

// The font-library window is modal: it is answered from the event loop.
TEST_F(TransferWindow, FontLibraryEraseAndWrite) {
    dlg->frontend().setAcceptedAuthCode(QStringLiteral("vumpa4836"));
    auto pressInChart = [&](int id) {
        QTimer::singleShot(0, dlg.get(), [id] {
            auto* chart = qobject_cast<CChartDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(chart, nullptr);
            chart->control<QPushButton>(id)->click();
        });
    };

    handset->fontArea = "old glyphs";
    answer = MsgResult::Cancel;
    pressInChart(1035);
    dlg->OnFontLibrary();
    EXPECT_FALSE(handset->fontErased);
    EXPECT_EQ(messages, QStringList{QStringLiteral("确定要删除点菜器中的字库？")});

    answer = MsgResult::Ok;
    messages.clear();
    pressInChart(1035);
    dlg->OnFontLibrary();
    EXPECT_TRUE(handset->fontErased);
    EXPECT_EQ(messages.last(), QStringLiteral("成功擦除字库区！"));
    EXPECT_FALSE(dlg->progressDlg().isShown());

    QFile font(appPath + "font.bin");
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.write(QByteArray(700, '\x11'));
    font.close();
    dlg->setFileChooser([&](const QString&) { return font.fileName(); });
    pressInChart(1036);
    dlg->OnFontLibrary();
    EXPECT_EQ(handset->fontArea, QByteArray(700, '\x11'));

    // Escape: nothing happens.
    const auto before = handset->reportsReceived;
    QTimer::singleShot(0, dlg.get(), [] { QApplication::activeModalWidget()->close(); });
    dlg->OnFontLibrary();
    EXPECT_EQ(handset->reportsReceived, before);
}

// The files are checked before they go. A warning is one line in the status
// pane and the download goes ahead with the file as it is.
TEST_F(TransferWindow, CheckWarningsGoToTheStatusPaneAndTheDownloadGoesOn) {
    tickOnly(1017);                                    // 机器参数, records of 4 bytes
    writeFile("TXT/机器表.TXT", "00010\r\n0016\r\n");  // the first line is cut
    dlg->OnDownloadParameters();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(handset->tables[kMachineDownloadCode], QByteArray("00010016"));
    const QStringList warnings = statusLinesWith(QStringLiteral("警告"));
    ASSERT_EQ(warnings.size(), 1) << statusLines().join('|').toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("机器表.TXT:1"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("\"00010\""))) << warnings[0].toStdString();
    EXPECT_EQ(statusLinesWith(QStringLiteral("机器参数发送成功")).size(), 1);
}

// An error asks first. Anything but Yes sends nothing; Yes sends the file as
// the download always reads it, the check having changed nothing.
TEST_F(TransferWindow, CheckErrorsAskAndOnlyYesSends) {
    tickOnly(1017);
    // The cut after four bytes splits the two-byte character 菜.
    writeFile("TXT/机器表.TXT", "123\xB2\xCB\r\n");
    QList<MsgButtons> asked;
    auto handler = [&](const QString& text, const QString&, MsgButtons buttons, MsgIcon) {
        messages << text;
        asked << buttons;
        return answer;
    };
    dlg->setMessageHandler(handler);

    answer = MsgResult::No;
    dlg->OnDownloadParameters();
    EXPECT_EQ(asked, QList<MsgButtons>{MsgButtons::YesNo});
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("机器表.TXT:1"))) << messages[0].toStdString();
    EXPECT_EQ(handset->reportsReceived, 0u);
    EXPECT_EQ(statusLinesWith(QStringLiteral("错误")).size(), 2) << statusLines().join('|').toStdString();
    EXPECT_FALSE(dlg->session().isBusy());

    // The operator's Escape on the real question box is a No.
    dlg->setMessageHandler(nullptr);
    bool seen = false;
    QTimer::singleShot(0, dlg.get(), [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    dlg->OnDownloadParameters();
    EXPECT_TRUE(seen);
    EXPECT_EQ(handset->reportsReceived, 0u);

    dlg->setMessageHandler(handler);
    answer = MsgResult::Yes;
    dlg->OnDownloadParameters();
    EXPECT_EQ(handset->tables[kMachineDownloadCode], QByteArray("123\xB2"));
    EXPECT_EQ(readFile("TXT/机器表.TXT"), QByteArray("123\xB2\xCB\r\n"));
    EXPECT_EQ(statusLinesWith(QStringLiteral("机器参数发送成功")).size(), 1);
}

// "下载后校验" reads each table back after its download; the choice is kept
// in the settings for the next window.
TEST_F(TransferWindow, VerifyBoxVerifiesAndIsKeptForTheNextWindow) {
    QCheckBox* box = dlg->verifyBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("下载后校验"));
    EXPECT_FALSE(box->isChecked());
    tickOnly(1017);
    dlg->OnDownloadParameters();
    EXPECT_TRUE(statusLinesWith(QStringLiteral("校验")).isEmpty());

    box->click();
    EXPECT_TRUE(Settings(appPath).verifyAfterDownload());
    dlg->OnDownloadParameters();
    EXPECT_EQ(statusLinesWith(QStringLiteral("机器参数校验通过")).size(), 1) << statusLines().join('|').toStdString();

    // The handset keeps the second record with one byte changed.
    reopen();
    EXPECT_TRUE(dlg->verifyBox()->isChecked());
    handset->faults.corruptCode = kMachineDownloadCode;
    handset->faults.corruptOffset = 5;
    tickOnly(1017);
    dlg->OnDownloadParameters();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(statusLinesWith(QStringLiteral("机器参数校验失败,第2条记录不同")).size(), 1)
        << statusLines().join('|').toStdString();
    const QStringList detail = statusLinesWith(QStringLiteral("回读"));
    ASSERT_EQ(detail.size(), 1) << statusLines().join('|').toStdString();
    EXPECT_TRUE(detail[0].contains(QStringLiteral("0016"))) << detail[0].toStdString();

    dlg->verifyBox()->click();
    reopen();
    EXPECT_FALSE(dlg->verifyBox()->isChecked());
}

// A settings file that cannot be used leaves the box off and is never
// written over; the click still counts for this window.
TEST_F(TransferWindow, VerifyBoxWithUnusableSettings) {
    const QByteArray broken = "VerifyAfterDownload=true\nRegistryBackend=postgresql\n";
    writeFile(Settings::kFileName, broken);
    reopen();
    EXPECT_FALSE(dlg->verifyBox()->isChecked());
    dlg->verifyBox()->click();
    EXPECT_TRUE(dlg->verifyBox()->isChecked());
    EXPECT_EQ(statusLinesWith(QStringLiteral("下载后校验")).size(), 1) << statusLines().join('|').toStdString();
    EXPECT_EQ(readFile(Settings::kFileName), broken);
    tickOnly(1017);
    dlg->OnDownloadParameters();
    EXPECT_EQ(statusLinesWith(QStringLiteral("机器参数校验通过")).size(), 1) << statusLines().join('|').toStdString();
}
