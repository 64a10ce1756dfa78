#include "app/CTAVOKDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "app/CAboutDlg.h"
#include "app/FrameBatcher.h"
#include "app/MonitorPane.h"
#include "app/base/ButtonIcons.h"
#include "app/base/DialogUnits.h"
#include "app/base/FileChoice.h"
#include "app/base/ImageButton.h"
#include "app/production/CProductionDlg.h"
#include "app/registry/SerialFieldLimit.h"
#include "app/transfer/CProgressDlg.h"
#include "commands/CompanyInfo.h"
#include "commands/HostCommands.h"
#include "device/AppPath.h"
#include "device/EnumText.h"
#include "device/HidTransport.h"
#include "device/PresenceWatcher.h"
#include "frontend/WorkingFolder.h"
#include "registry/RegistryStore.h"
#include "registry/Settings.h"
#include "transfer/Catalogue.h"

namespace tavok {

const QString CTAVOKDlg::kTitleConnected = QStringLiteral("点菜器管理软件----------[已连接设备]");
const QString CTAVOKDlg::kTitleNotConnected = QStringLiteral("点菜器管理软件----------[未连接设备]");
const QString CTAVOKDlg::kEndQuestion = QStringLiteral("传输进行中，确定退出？");

namespace {

// Rectangles of the window's controls, in dialog units.
struct Place {
    int id;
    int x, y, w, h;
};

// The ten image buttons: id, text, icon, tooltip, place.
struct ImageButtonSpec {
    int id;
    const char* text;
    IconRole icon;
    const char* tooltip;
    int x, y, w, h;
};
constexpr ImageButtonSpec kImageButtons[] = {
    {1001, "下载参数", IconRole::Download, "下载", 77, 0, 65, 30},
    {1002, "回读", IconRole::ReadBack, "回读", 154, 0, 65, 30},
    {1000, "初始化", IconRole::Initialise, "初始化", 0, 0, 65, 30},
    {1003, "退出", IconRole::Exit, "退出", 530, 0, 51, 30},
    {1020, "下载升级程序", IconRole::Write, "下载升级程序", 231, 0, 65, 30},
    {1021, "读取程序版本号", IconRole::Read, "读取程序版本号", 308, 0, 65, 30},
    {1022, "写入串号", IconRole::Write, "写入串号", 510, 45, 64, 19},
    {1026, "读取串号", IconRole::Read, "读取串号", 510, 71, 64, 19},
    {1034, "字库操作", IconRole::FontLibrary, "字库操作", 385, 0, 65, 30},
    {1050, "生产模式", IconRole::Production, "生产模式", 457, 0, 65, 30},
};

// Check boxes of the group "信息项", in four columns.
constexpr Place kCheckBoxes[] = {
    {1004, 14, 52, 86, 10},  {1005, 14, 70, 86, 10},  {1006, 14, 87, 86, 10},  {1007, 14, 105, 86, 10},
    {1008, 113, 52, 90, 10}, {1009, 113, 70, 90, 10}, {1010, 113, 87, 90, 10}, {1011, 113, 105, 90, 10},
    {1012, 216, 52, 72, 10}, {1013, 216, 70, 72, 10}, {1014, 216, 87, 72, 10}, {1038, 216, 105, 72, 10},
    {1015, 299, 52, 70, 10}, {1016, 299, 70, 70, 10}, {1017, 299, 87, 70, 10}, {1018, 350, 85, 18, 10},
};

// The focusable controls in the order the window lays them out: the command
// row, the table boxes with their toggle and "下载后校验", the serial-number
// group, the status pane, the company group, the monitor, then the hidden
// buttons.
constexpr int kTabOrder[] = {1000, 1001, 1002, 1020, 1021, 1034, 1050, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010,
                             1011, 1012, 1013, 1014, 1038, 1015, 1016, 1017, 1018, 3,    1040, 1027, 1028, 1029, 1030,
                             1031, 1022, 1026, 1032, 1023, 1035, 1036, 1037, 1024, 1051, 1025, 1,    2,    1019};

// The box's icon for each of the notices' icons; a yes/no question's
// default is the question mark.
constexpr EnumEntry<MsgIcon, QMessageBox::Icon> kBoxIcons[] = {
    {MsgIcon::Default, QMessageBox::Warning},         {MsgIcon::None, QMessageBox::NoIcon},
    {MsgIcon::Warning, QMessageBox::Warning},         {MsgIcon::Question, QMessageBox::Question},
    {MsgIcon::Information, QMessageBox::Information},
};
static_assert(CoversEnum(kBoxIcons));

QString Utf8(const char* s) {
    return QString::fromUtf8(s);
}

QString WindowTitle(bool connected, const QString& device) {
    const QString& title = connected ? CTAVOKDlg::kTitleConnected : CTAVOKDlg::kTitleNotConnected;
    return device.isEmpty() ? title : title + QStringLiteral("  ") + device;
}

}  // namespace

CTAVOKDlg::CTAVOKDlg(std::unique_ptr<Transport> transport, const QString& folder, QWidget* parent)
    : CTAVOKDlg(std::make_unique<FrontendSession>(std::move(transport), Sinks{}, folder), parent) {}

CTAVOKDlg::CTAVOKDlg(std::unique_ptr<FrontendSession> frontend, QWidget* parent)
    // An ordinary top-level window: its own task-bar entry, minimise and
    // maximise, transient for nothing.
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      m_frontend(std::move(frontend)),
      m_link(&m_frontend->link()),
      m_session(&m_frontend->session()) {
    setWindowTitle(kTitleNotConnected);
    setWindowIcon(ApplicationIcon());
    buildControls();

    m_sampleFolder = SampleRestaurantFolder(ProgramFolder());
    m_endWatch = new QTimer(this);
    m_endWatch->setInterval(50);
    connect(m_endWatch, &QTimer::timeout, this, &CTAVOKDlg::onEndWatch);

    m_dlgProgress = new CProgressDlg(this);
    m_dlgProgress->setCancelHandler([this] { onProgressCancel(); });
    m_dlgProgress->setRunningHandler([this](int running) { m_session->setRunning(running); });

    // Everything the sessions show reaches the screen once per frame.
    m_feed = new FrameBatcher(
        m_monitor, [this](const QString& line) { putStatusLine(line); }, m_dlgProgress, this);

    Sinks s;
    s.monitor = this;
    s.status = this;
    s.progress = m_feed;
    s.pump = this;
    m_session->setSinks(s);

    // A shared registry reached without checking the server: said once.
    if (!appPath().isEmpty())
        if (const QString warning = RegistryConnectionFor(appPath()).warning; !warning.isEmpty())
            AppendStatusLine(warning + QStringLiteral("\r\n"));

    // The title follows the handset itself: arrivals and removals of other
    // devices do not change it, and after a removal the watch goes on.
    const bool hid = dynamic_cast<HidTransport*>(&m_link->transport()) != nullptr;
    m_watcher = PresenceWatcher::ForTransport(m_link->transport(), hid);
    connect(m_watcher.get(), &PresenceWatcher::presenceChanged, this,
            [this](bool present) { onPresenceChanged(present); });
    m_watcher->start();
}

CTAVOKDlg::~CTAVOKDlg() {
    if (m_watcher) m_watcher->stop();
}

void CTAVOKDlg::buildControls() {
    setFont(DialogFont(9));
    const DialogUnits du(font());
    auto place = [&](QWidget* w, int id, int x, int y, int cx, int cy) {
        if (id != 0) w->setObjectName(QStringLiteral("ctl%1").arg(id));
        w->setGeometry(du.rect(x, y, cx, cy));
        return w;
    };
    auto label = [&](const char* text, int x, int y, int cx, int cy) {
        auto* l = new QLabel(Utf8(text), this);
        place(l, 0, x, y, cx, cy);
        return l;
    };
    auto group = [&](const char* title, int x, int y, int cx, int cy) {
        auto* g = new QGroupBox(Utf8(title), this);
        place(g, 0, x, y, cx, cy);
        g->lower();
        return g;
    };
    auto edit = [&](int id, int x, int y, int cx, int cy) {
        auto* e = new QLineEdit(this);
        place(e, id, x, y, cx, cy);
        return e;
    };
    auto button = [&](int id, const char* text, int x, int y, int cx, int cy) {
        auto* b = new QPushButton(Utf8(text), this);
        place(b, id, x, y, cx, cy);
        return b;
    };

    // Group boxes first: everything else lies above them.
    group("信息项", 3, 35, 370, 91);
    group("读写串号", 376, 35, 209, 91);
    group("通讯状态查看", 3, 132, 370, 91);
    group("公司信息及电话号码设置", 378, 132, 209, 91);
    m_monitorGroup = group("通讯信息监控", 4, 229, 582, 151);

    for (const ImageButtonSpec& b : kImageButtons) {
        auto* ib = new ImageButton(Utf8(b.text), this);
        place(ib, b.id, b.x, b.y, b.w, b.h);
        ib->setIconImage(PaintIcon(b.icon, 32));
        ib->setToolTip(Utf8(b.tooltip));
    }
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    place(line, 0, 1, 30, 587, 1);
    line->setGeometry(du.x(1), du.y(30), du.x(587), 2);
    for (int x : {102, 206, 289}) {
        auto* v = new QFrame(this);
        v->setFrameShape(QFrame::VLine);
        v->setFrameShadow(QFrame::Sunken);
        v->setGeometry(du.x(x), du.y(46), 2, du.y(74));
    }

    // "信息项": one box per table of the catalogue.
    for (int i = 0; i < kTableCount; ++i) {
        const TableEntry& e = Catalogue()[i];
        auto* box = new QCheckBox(CheckBoxText(e), this);
        for (const Place& p : kCheckBoxes)
            if (p.id == e.checkBoxId) place(box, p.id, p.x, p.y, p.w, p.h);
        box->setToolTip(TableTitle(e));
        if (i == kCompanyEntry) box->hide();  // read back only
        m_tableBoxes[i] = box;
    }
    PutSelection();
    m_toggleAll = button(3, "取消全部", 306, 108, 51, 13);
    // On the group's title line, over the column of the toggle.
    m_verifyBox = new QCheckBox(Utf8("下载后校验"), this);
    place(m_verifyBox, 1040, 299, 35, 70, 10);
    m_verifyBox->setToolTip(Utf8("下载后读回每个表，与发送的内容逐字节比较"));
    m_verifyBox->setChecked(!appPath().isEmpty() && Settings(appPath()).verifyAfterDownload());

    // "读写串号"
    label("串号:", 389, 57, 21, 8);
    label("用户:", 389, 76, 21, 8);
    label("备注:", 389, 96, 21, 8);
    QLineEdit* prefix = m_serialFields[0] = edit(1027, 415, 54, 23, 12);
    QLineEdit* middle = m_serialFields[1] = edit(1028, 441, 54, 28, 12);
    QLineEdit* sequence = m_serialFields[2] = edit(1029, 472, 54, 23, 12);
    LimitGbkBytes(prefix, 3);
    LimitGbkBytes(middle, 4);
    LimitGbkBytes(sequence, 3);
    prefix->setText(QStringLiteral("KVR"));
    middle->setText(QStringLiteral("0001"));
    sequence->setText(QStringLiteral("001"));
    m_serialFields[3] = edit(1030, 413, 73, 83, 12);
    m_serialFields[4] = edit(1031, 414, 94, 83, 12);
    button(1032, "查看已登记设备", 510, 96, 64, 19);
    // Below the button column and as wide as the group: the whole number
    // shows, whatever the font.
    m_serialLabel = new QLabel(this);
    place(m_serialLabel, 1033, 389, 116, 190, 8);

    // "通讯状态查看"
    m_status = new QTextEdit(this);
    place(m_status, 1023, 8, 144, 360, 74);
    m_status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_status->setAcceptRichText(false);
    m_status->setTabChangesFocus(true);
    m_nStatusLines = 0;

    // "公司信息及电话号码设置"
    label("公司名称:", 396, 153, 37, 8);
    label("电话号码:", 396, 173, 37, 8);
    m_companyName = edit(1035, 436, 151, 89, 12);
    m_companyPhone = edit(1036, 436, 171, 90, 12);
    button(1037, "写入", 540, 186, 42, 19);
    label("注:最多只能输入20字节数据.", 397, 192, 127, 8);

    // "通讯信息监控"
    m_monitor = new MonitorPane(this);
    place(m_monitor, 1024, 8, 238, 574, 120);
    m_clearMonitor = button(1025, "清空", 529, 363, 50, 14);
    m_decodeBox = new QCheckBox(Utf8("解码"), this);
    place(m_decodeBox, 1051, 490, 364, 36, 12);
    m_decodeBox->setToolTip(Utf8("通讯信息监控按命令、表名、包号和文本显示每个报文"));
    connect(m_decodeBox, &QCheckBox::toggled, m_monitor, &MonitorPane::setDecoded);
    m_version = label("版本号:V1.1.1", 6, 367, 59, 12);
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_folderLabel = label("", 70, 367, 416, 12);
    m_folderLabel->setObjectName(QStringLiteral("folderLabel"));
    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Hidden controls: the default button (Enter), the cancel button and a
    // list box nothing uses.
    QPushButton* ok = button(1, "确定", 540, 150, 24, 16);
    ok->hide();
    QPushButton* cancel = button(2, "取消", 191, 86, 14, 16);
    cancel->hide();
    auto* list = new QListWidget(this);
    place(list, 1019, 487, 1, 10, 10);
    list->hide();

    for (QPushButton* b : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) b->setAutoDefault(false);

    const std::pair<int, void (CTAVOKDlg::*)()> handlers[] = {
        {1000, &CTAVOKDlg::OnInitHost},
        {1001, &CTAVOKDlg::OnDownloadParameters},
        {1002, &CTAVOKDlg::OnReadBackParameters},
        {3, &CTAVOKDlg::OnToggleSelectAll},
        {1025, &CTAVOKDlg::OnClearMonitor},
        {1020, &CTAVOKDlg::OnDownloadUpgrade},
        {1021, &CTAVOKDlg::OnReadVersion},
        {1022, &CTAVOKDlg::OnWriteSerial},
        {1026, &CTAVOKDlg::OnReadSerial},
        {1032, &CTAVOKDlg::onRegisteredDevicesButton},
        {1034, &CTAVOKDlg::OnFontLibrary},
        {1050, &CTAVOKDlg::OnProduction},
        {1037, &CTAVOKDlg::OnWriteCompanyInfo},
        {1003, &CTAVOKDlg::OnExit},
        {1, &CTAVOKDlg::OnOK},
        {2, &CTAVOKDlg::reject},
    };
    for (const auto& [id, slot] : handlers) connect(control<QPushButton>(id), &QPushButton::clicked, this, slot);
    // Only the operator's click is saved, not the state read at start.
    connect(m_verifyBox, &QCheckBox::clicked, this, &CTAVOKDlg::onVerifyBoxClicked);

    setTabOrderByLayout();

    // Resizing: everything keeps its place except the monitor, which takes
    // the extra room (and gives up its height first when the screen is
    // small); "清空" and the labels under it stay at its bottom edge.
    m_baseSize = du.size(590, 384);
    m_baseMonitorGroup = m_monitorGroup->geometry();
    m_baseMonitor = m_monitor->geometry();
    m_baseClear = m_clearMonitor->geometry();
    m_baseDecode = m_decodeBox->geometry();
    m_baseVersion = m_version->geometry();
    m_baseFolder = m_folderLabel->geometry();
    constexpr int kLeastMonitorHeight = 40;  // dialog units: a few lines
    setMinimumSize(m_baseSize.width(), m_baseSize.height() - (m_baseMonitor.height() - du.y(kLeastMonitorHeight)));
    resize(m_baseSize);
}

void CTAVOKDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_baseSize.isEmpty()) return;
    const int dx = width() - m_baseSize.width();
    const int dy = height() - m_baseSize.height();
    m_monitorGroup->setGeometry(m_baseMonitorGroup.adjusted(0, 0, dx, dy));
    m_monitor->setGeometry(m_baseMonitor.adjusted(0, 0, dx, dy));
    m_clearMonitor->setGeometry(m_baseClear.translated(dx, dy));
    m_decodeBox->setGeometry(m_baseDecode.translated(dx, dy));
    m_version->setGeometry(m_baseVersion.translated(0, dy));
    m_folderLabel->setGeometry(m_baseFolder.translated(0, dy).adjusted(0, 0, dx, 0));
    m_folderLabel->setText(
        m_folderLabel->fontMetrics().elidedText(m_folderLabel->toolTip(), Qt::ElideMiddle, m_folderLabel->width()));
}

void CTAVOKDlg::FitToScreen(const QRect& available) {
    // Room for the window manager's frame and title bar; the real margins
    // once the window has been shown.
    QMargins frame(8, 40, 8, 8);
    if (isVisible() && frameGeometry() != geometry())
        frame = QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    const QRect room = available.marginsRemoved(frame);
    const QSize size = m_baseSize.boundedTo(room.size()).expandedTo(minimumSize());
    resize(size);
    // Centred in the room, but never with the title bar above its top.
    QRect placed(QPoint(), size);
    placed.moveCenter(room.center());
    placed.moveTop(std::max(placed.top(), room.top()));
    placed.moveLeft(std::max(placed.left(), room.left()));
    move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

void CTAVOKDlg::ShowWorkingFolder(const QString& path) {
    const QString text = QStringLiteral("工作文件夹: %1").arg(QDir::toNativeSeparators(path));
    m_folderLabel->setToolTip(text);
    m_folderLabel->setText(m_folderLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, m_folderLabel->width()));
    AppendStatusLine(text + QStringLiteral("\r\n"));
}

void CTAVOKDlg::setTabOrderByLayout() {
    QWidget* previous = nullptr;
    for (int id : kTabOrder) {
        QWidget* w = control(id);
        if (!w) continue;
        if (previous) setTabOrder(previous, w);
        previous = w;
        // Watched for the focus (which button Enter presses) and, in the
        // status pane, for Enter.
        w->installEventFilter(this);
    }
    control(kTabOrder[0])->setFocus();
}

MsgResult CTAVOKDlg::ShowMessage(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon) {
    // The box stands over the screen as the command left it.
    FlushScreen();
    if (m_messageHandler) return m_messageHandler(text, caption, buttons, icon);
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = this;
    QMessageBox box(owner);
    const QString title = QCoreApplication::applicationName();
    box.setWindowTitle(!caption.isEmpty() ? caption : title.isEmpty() ? QStringLiteral("TAVOK") : title);
    box.setText(text);
    box.setStandardButtons(buttons == MsgButtons::Ok         ? QMessageBox::Ok
                           : buttons == MsgButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                             : QMessageBox::Yes | QMessageBox::No);
    // A question defaults to its safe answer: Enter does not erase or delete.
    if (buttons == MsgButtons::OkCancel) box.setDefaultButton(QMessageBox::Cancel);
    if (buttons == MsgButtons::YesNo) box.setDefaultButton(QMessageBox::No);
    box.setIcon(icon == MsgIcon::Default && buttons == MsgButtons::YesNo
                    ? QMessageBox::Question
                    : EnumText(kBoxIcons, icon, QMessageBox::NoIcon));
    const int r = box.exec();
    return r == QMessageBox::Ok       ? MsgResult::Ok
           : r == QMessageBox::Cancel ? MsgResult::Cancel
           : r == QMessageBox::Yes    ? MsgResult::Yes
                                      : MsgResult::No;
}

QString CTAVOKDlg::ChooseOpenFile(const QString& filter) {
    if (m_fileChooser) return m_fileChooser(filter);
    return ChooseFileToOpen(this, appPath(), filter);
}

void CTAVOKDlg::SetSerialLabel(const QString& text) {
    m_serialLabel->setText(text);
}

bool CTAVOKDlg::PumpPendingMessages() {
    QApplication::processEvents();
    return !m_bEnded;
}

void CTAVOKDlg::AppendMonitorLine(const QString& line) {
    m_feed->AppendMonitorLine(line);
}

void CTAVOKDlg::AppendStatusLine(const QString& line) {
    m_feed->AppendStatusLine(line);
}

void CTAVOKDlg::FlushScreen() {
    m_feed->flush();
}

void CTAVOKDlg::putStatusLine(const QString& line) {
    QTextCursor caret = m_status->textCursor();
    const int parity = m_nStatusLines % 2;
    ++m_nStatusLines;
    QTextCharFormat format;
    format.setForeground(QColor::fromRgb(parity == 0 ? kStatusColour0 : kStatusColour1));
    QString text = line;
    text.remove(QLatin1Char('\r'));
    caret.insertText(text, format);
    m_status->setTextCursor(caret);
}

void CTAVOKDlg::ShowProgress(int range) {
    m_feed->ShowProgress(range);
}

void CTAVOKDlg::CloseProgress() {
    m_feed->CloseProgress();
}

void CTAVOKDlg::TakeSelection() {
    for (int i = 0; i < kTableCount; ++i)
        if (QCheckBox* box = m_tableBoxes[i]) m_bSelect[i] = box->isChecked();
}

void CTAVOKDlg::PutSelection() {
    for (int i = 0; i < kTableCount; ++i)
        if (QCheckBox* box = m_tableBoxes[i]) box->setChecked(m_bSelect[i]);
}

void CTAVOKDlg::setDeviceName(const QString& device) {
    m_deviceName = device;
    setWindowTitle(WindowTitle(m_bConnected != 0, m_deviceName));
}

void CTAVOKDlg::setLaneDevices(const QStringList& devices, bool allHostUnits) {
    m_laneDevices = devices;
    m_allHostUnits = allHostUnits;
}

void CTAVOKDlg::onPresenceChanged(bool present) {
    m_bConnected = present ? 1 : 0;
    setWindowTitle(WindowTitle(present, m_deviceName));
    if (!present) {
        // The handset has gone: whatever was open on it is closed; the next
        // command searches again.
        m_link->Forget();
    }
}

void CTAVOKDlg::onProgressCancel() {
    if (m_session->isBusy()) {
        // The running command looks at the request at its next check and
        // closes the window itself.
        m_session->RequestCancel();
    } else {
        // Nothing runs that could close it.
        CloseProgress();
    }
}

bool CTAVOKDlg::runCommand(const std::function<void()>& command) {
    // A window on its way out starts nothing more.
    if (m_endPending || m_bEnded) {
        QApplication::beep();
        return false;
    }
    DeviceSession::Command cmd(*m_session);
    if (!cmd.ok()) {
        QApplication::beep();
        return false;
    }
    command();
    return true;
}

void CTAVOKDlg::OnInitHost() {
    runCommand([this] {
        ShowProgress(100);
        m_dlgProgress->SetProgressStatus(QStringLiteral("正在初始化设备....."));
        const CommandResult r = InitHost(*m_session);
        if (!r.ok) {
            CloseProgress();
            ShowNotices(r.notices);
            return;
        }
        // After the device's answer the bar steps to the end, a second a step
        // (for the eye: the device has answered already), and the success
        // box stands over the full bar.
        for (int pos = 20; pos <= 100; pos += 20) {
            m_dlgProgress->SetProgressPos(pos);
            m_session->Sleep(1000);
        }
        ShowNotices(r.notices);
        CloseProgress();
    });
}

void CTAVOKDlg::OnReadVersion() {
    runCommand([this] { ShowNotices(ReadVersion(*m_session).notices); });
}

void CTAVOKDlg::OnWriteCompanyInfo() {
    runCommand(
        [this] { ShowNotices(WriteCompanyInfo(*m_session, m_companyName->text(), m_companyPhone->text()).notices); });
}

bool CTAVOKDlg::refuseWhileBusy() {
    if (!m_session->isBusy()) return false;
    QApplication::beep();
    return true;
}

void CTAVOKDlg::OnToggleSelectAll() {
    // A running transfer reads the flags this rewrites.
    runCommand([this] {
        TakeSelection();
        m_toggleAll->setText(ToggleSelectAll(m_bSelect, m_toggleAll->text()));
        PutSelection();
    });
}

void CTAVOKDlg::onRegisteredDevicesButton() {
    // The window is modal: opened inside a command's wait it would hold that
    // command until it is closed.
    if (refuseWhileBusy()) return;
    OnShowRegisteredDevices();
}

void CTAVOKDlg::OnClearMonitor() {
    // The lines that came before the click go with the rest.
    FlushScreen();
    m_monitor->clear();
}

void CTAVOKDlg::OnExit() {
    // The link is closed on the way out, not under a command still running.
    m_closeLinkOnEnd = true;
    reject();
    if (!m_bEnded && !m_endPending) m_closeLinkOnEnd = false;
}

void CTAVOKDlg::OnOK() {
    // While a command runs the window is its progress window.
    if (refuseWhileBusy()) return;
    ShowProgress(100);
}

void CTAVOKDlg::OnAbout() {
    auto* about = new CAboutDlg(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

void CTAVOKDlg::OnProduction() {
    // The production window holds the session for as long as it is open:
    // its handsets are the one command running.
    runCommand([this] {
        CProductionDlg dlg(session(), appPath(), m_watcher.get(), this);
        // Several host units: a lane each, its monitor lines named by its
        // device in the monitor pane.
        if (!m_laneDevices.isEmpty() || m_allHostUnits)
            dlg.setLanes(m_laneDevices, m_allHostUnits, [this](const QString& device) -> std::unique_ptr<MonitorSink> {
                return std::make_unique<DeviceMonitorSink>(*m_feed, device);
            });
        dlg.exec();
    });
}

void CTAVOKDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter presses the button the operator moved to with the
            // keyboard; anywhere else, including the button that has the
            // focus when the window opens, it is the hidden default button.
            if (QPushButton* b = m_defaultButton; b && b == focusWidget() && b->isVisible() && b->isEnabled())
                b->click();
            else
                OnOK();
            return;
        case Qt::Key_F1:
            OnAbout();
            return;
        default:
            QDialog::keyPressEvent(event);  // Escape ends the window
    }
}

bool CTAVOKDlg::focusNextPrevChild(bool next) {
    // The operator's Tab or Shift+Tab: a push button it reaches becomes the
    // one Enter presses.
    const bool moved = QDialog::focusNextPrevChild(next);
    m_defaultButton = qobject_cast<QPushButton*>(focusWidget());
    return moved;
}

bool CTAVOKDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // A click or any other move of the focus than Tab ends the default
        // (coming back to the window keeps it).
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && reason != Qt::TabFocusReason &&
            reason != Qt::BacktabFocusReason)
            m_defaultButton = nullptr;
    } else if (event->type() == QEvent::KeyPress && watched == m_status) {
        // The status pane takes no line ends: Enter is the default button.
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ControlModifier)) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTAVOKDlg::done(int result) {
    // Every way out of the window comes here: Escape, the close button,
    // "退出", a close from the desktop (logging out). While a command runs
    // the operator decides; the command is never left running without its
    // window.
    if (m_bEnded) return;
    if (m_session->isBusy()) {
        if (m_endPending || m_askingToEnd) return;  // asked already
        m_askingToEnd = true;
        const MsgResult answer = ShowMessage(kEndQuestion, {}, MsgButtons::YesNo, MsgIcon::Question);
        m_askingToEnd = false;
        if (answer != MsgResult::Yes) return;  // the command goes on
        if (m_session->isBusy()) {
            // The command stops at its next check and starts nothing more;
            // the window ends once it has.
            m_endPending = true;
            m_endResult = result;
            m_session->RequestStop();
            AppendStatusLine(QStringLiteral("正在停止传输，结束后退出\r\n"));
            m_endClock.start();
            m_endWatch->start();
            return;
        }
    }
    endWindow(result);
}

void CTAVOKDlg::onEndWatch() {
    if (!m_session->isBusy()) {
        m_endWatch->stop();
        endWindow(m_endResult);
    } else if (QApplication::activeModalWidget()) {
        // The command waits for the operator (a box of its own, e.g. a
        // registry fault): that time does not count against it.
        m_endClock.start();
    } else if (m_endClock.elapsed() >= kEndWaitMs) {
        // The command did not stop in time (a device that does not let
        // go): the process ends with its window rather than run on without
        // one. The files are written whole or not at all.
        m_endWatch->stop();
        m_link->Forget();
        std::quick_exit(1);
    }
}

void CTAVOKDlg::endWindow(int result) {
    m_bEnded = true;
    m_endPending = false;
    if (m_closeLinkOnEnd) {
        m_watcher->stop();
        m_link->Forget();
    }
    FlushScreen();
    if (m_dlgProgress->isVisible()) m_dlgProgress->hide();
    QDialog::done(result);
}

bool CTAVOKDlg::hasSampleRestaurant() const {
    return !m_sampleFolder.isEmpty() && QDir(m_sampleFolder).exists();
}

bool CTAVOKDlg::OfferSampleRestaurant(const QString& question) {
    if (!hasSampleRestaurant()) return false;
    if (ShowMessage(question, QStringLiteral("TAVOK"), MsgButtons::YesNo, MsgIcon::Question) != MsgResult::Yes)
        return false;
    const SampleCopy copy = CopySampleRestaurant(m_sampleFolder, appPath(), false);
    if (copy.ok)
        AppendStatusLine(QStringLiteral("已复制示例餐厅的参数表: %1 个文件\r\n").arg(copy.copied.size()));
    else
        ShowMessage(copy.message, QStringLiteral("TAVOK"), MsgButtons::Ok, MsgIcon::Warning);
    return copy.ok;
}

}  // namespace tavok
