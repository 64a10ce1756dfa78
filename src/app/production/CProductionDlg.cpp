/*
 * Runs the production-mode window: a recipe form on one side, and on the other the controls and
 * status of a run that provisions one handset after another. A single run goes through
 * m_controller. ProductionStateChanged, ProductionStepChanged and HandsetFinished turn that run's
 * reports into the big status line, the step list and the counters. The window maps the
 * controller's state to a Phase, and updateControls derives every enabled and visible control from
 * that Phase. With lane devices given through setLanes, OnStart builds a ProductionLanes instead,
 * shown in ProductionLanesView and polled by a 200 ms timer until it ends. The recipe file is
 * saved before any run starts.
 */
#include "app/production/CProductionDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <initializer_list>

#include "app/base/DialogUnits.h"
#include "app/production/ProductionLanesView.h"
#include "app/production/ProductionLook.h"
#include "app/registry/CDelDlg.h"
#include "app/registry/SerialFieldLimit.h"
#include "device/DeviceSession.h"
#include "device/EnumText.h"
#include "device/HostUnitWatcher.h"
#include "device/PresenceWatcher.h"
#include "registry/ResponsiveStore.h"
#include "registry/Settings.h"
#include "transfer/Catalogue.h"

namespace tavok {

namespace {

// Firmware inside the working folder is kept relative to it, so a recipe
// moves with its folder.
QString RelativeToWorkingFolder(const QString& appPath, const QString& path) {
    // Paths inside the folder become relative: with appPath /w, /w/fw/a.bin gives fw/a.bin.
    // /x/a.bin gives ../x/a.bin, which starts with "..", so the absolute path is kept. The
    // isAbsolutePath test keeps paths that relativeFilePath cannot express relatively.
    const QString relative = QDir(appPath).relativeFilePath(path);
    return relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative) ? path : relative;
}

}  // namespace

CProductionDlg::CProductionDlg(DeviceSession& session, const QString& appPath, PresenceWatcher* watcher,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_session(session),
      m_appPath(appPath),
      m_watcher(watcher),
      m_recipePath(appPath + QLatin1String(kDefaultRecipeName)),
      m_controller(
          session, [this] { return presentNow(); }, this) {
    setWindowTitle(QStringLiteral("生产模式"));
    setFont(DialogFont(9));
    // Controls are built before the watcher is connected and the recipe is shown, because
    // showRecipe and updateControls write into those widgets.
    buildControls();
    if (m_watcher)
        connect(m_watcher, &PresenceWatcher::presenceChanged, this,
                [this](bool present) { onPresenceChanged(present); });

    // The recipe of the working folder, when there is one; otherwise the
    // window's own defaults.
    if (QFile::exists(m_recipePath)) {
        QString error;
        // If the recipe cannot be read, the error shows in red and the fields keep the values the
        // widgets were built with.
        if (const std::optional<Recipe> recipe = LoadRecipe(m_recipePath, &error))
            showRecipe(*recipe);
        else
            setStatus(error, kFailedColour);
    } else {
        showRecipe(Recipe{});
    }
    // The path is set even after a failed load, so a save writes to the working folder's recipe.
    setRecipePath(m_recipePath);
    // Without a watcher no arrival can be detected, so the run is started by the button only and
    // the arrival option is hidden.
    if (!m_watcher) {
        setTrigger(Trigger::NextButton);
        m_onArrival->setVisible(false);
    }
    updateControls();
}

CProductionDlg::~CProductionDlg() {
    // The lanes report to the view: they end first.
    m_unitWatcher.reset();
    m_lanesView->setLanes(nullptr, false);
    m_lanes.reset();
}

void CProductionDlg::setLanes(const QStringList& devices, bool allHostUnits, LaneMonitorMaker monitor,
                              TransportMaker makeTransport) {
    m_laneDevices = devices;
    m_allHostUnits = allHostUnits;
    m_laneMonitor = std::move(monitor);
    m_laneTransport = std::move(makeTransport);
    // lanesMode() is read only after the new device list and flag are stored.
    const bool lanes = lanesMode();
    // Each lane has its own step list and buttons.
    m_steps->setVisible(!lanes);
    m_retry->setVisible(!lanes);
    m_next->setVisible(!lanes);
    m_lanesView->setVisible(lanes);
    if (lanes) {
        // In lane mode the status needs only two lines, since each lane's panel carries its own
        // detail.
        m_status->setMinimumHeight(QFontMetrics(m_status->font()).height() * 2);
        setWindowTitle(allHostUnits ? QStringLiteral("生产模式 - 所有主机")
                                    : QStringLiteral("生产模式 - %1 个主机").arg(devices.size()));
        // The lanes take the room of the step list; the run's serial list
        // stays short.
        m_serials->setMaximumHeight(QFontMetrics(font()).height() * 4);
        const DialogUnits du(font());
        // Lane mode widens the window from 560 to 700 dialog units to fit the lane panels.
        resize(du.size(700, 330));
    }
    updateControls();
}

void CProductionDlg::buildControls() {
    auto* top = new QHBoxLayout(this);

    // The recipe.
    auto* recipeGroup = new QGroupBox(QStringLiteral("配方"), this);
    m_recipeGroup = recipeGroup;
    auto* form = new QGridLayout(recipeGroup);
    int row = 0;
    // Sets the object name and hands the widget back, so calls can be chained.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };

    m_prefix = new QLineEdit(recipeGroup);
    m_middle = new QLineEdit(recipeGroup);
    m_nextSequence = new QSpinBox(recipeGroup);
    named(m_prefix, "prefix");
    named(m_middle, "middle");
    named(m_nextSequence, "nextSequence");
    // LimitGbkBytes caps the prefix at 3 and the middle part at 4.
    LimitGbkBytes(m_prefix, 3);
    LimitGbkBytes(m_middle, 4);
    // Wider than the three digits, so a recipe past 999 shows what it holds
    // and the check says why it cannot run.
    m_nextSequence->setRange(0, 99999);
    auto* serialRow = new QHBoxLayout;
    serialRow->addWidget(m_prefix);
    serialRow->addWidget(m_middle);
    serialRow->addWidget(new QLabel(QStringLiteral("下一序号:"), recipeGroup));
    serialRow->addWidget(m_nextSequence);
    form->addWidget(new QLabel(QStringLiteral("串号:"), recipeGroup), row, 0);
    form->addLayout(serialRow, row++, 1);

    auto lineRow = [&](const char* label, const char* name) {
        auto* e = new QLineEdit(recipeGroup);
        named(e, name);
        form->addWidget(new QLabel(QString::fromUtf8(label), recipeGroup), row, 0);
        form->addWidget(e, row++, 1);
        return e;
    };
    m_userName = lineRow("用户:", "userName");
    m_remark = lineRow("备注:", "remark");
    m_companyName = lineRow("公司名称:", "companyName");
    m_companyTel = lineRow("电话号码:", "companyTel");

    // Tables: all, or the ones ticked.
    auto* tables = new QGroupBox(QStringLiteral("参数表"), recipeGroup);
    auto* tableGrid = new QGridLayout(tables);
    m_allTables = new QCheckBox(QStringLiteral("全部"), tables);
    named(m_allTables, "allTables");
    tableGrid->addWidget(m_allTables, 0, 0, 1, 3);
    int n = 0;
    // Only catalogue entries that HasDownload accepts get a box. Boxes fill three columns under
    // the 全部 row, so the fifth box (n = 4) lands at row 2, column 1.
    for (const TableEntry& e : Catalogue()) {
        if (!HasDownload(e)) continue;
        auto* box = new QCheckBox(TableTitle(e), tables);
        box->setObjectName(QStringLiteral("table_") + QLatin1String(e.cliName));
        // The cliName property is the name stored in Recipe::tables. recipeFromFields and
        // showRecipe match boxes by it, not by their titles.
        box->setProperty("cliName", QLatin1String(e.cliName));
        tableGrid->addWidget(box, 1 + n / 3, n % 3);
        m_tableBoxes.push_back(box);
        ++n;
    }
    // Ticking 全部 runs updateControls, which disables the single table boxes while it stays ticked.
    connect(m_allTables, &QCheckBox::toggled, this, [this] { updateControls(); });
    form->addWidget(tables, row++, 0, 1, 2);

    auto* modeRow = new QHBoxLayout;
    m_download = new QRadioButton(QStringLiteral("全部下载"), recipeGroup);
    m_sync = new QRadioButton(QStringLiteral("同步"), recipeGroup);
    m_verify = new QCheckBox(QStringLiteral("校验"), recipeGroup);
    named(m_download, "download");
    named(m_sync, "sync");
    named(m_verify, "verify");
    modeRow->addWidget(m_download);
    modeRow->addWidget(m_sync);
    modeRow->addSpacing(20);
    modeRow->addWidget(m_verify);
    modeRow->addStretch();
    form->addWidget(new QLabel(QStringLiteral("参数下载:"), recipeGroup), row, 0);
    form->addLayout(modeRow, row++, 1);

    auto* firmwareRow = new QHBoxLayout;
    m_firmware = new QLineEdit(recipeGroup);
    named(m_firmware, "firmware");
    m_firmware->setPlaceholderText(QStringLiteral("不升级"));
    m_browseFirmware = new QPushButton(QStringLiteral("浏览..."), recipeGroup);
    named(m_browseFirmware, "browseFirmware");
    firmwareRow->addWidget(m_firmware);
    firmwareRow->addWidget(m_browseFirmware);
    form->addWidget(new QLabel(QStringLiteral("升级程序:"), recipeGroup), row, 0);
    form->addLayout(firmwareRow, row++, 1);

    m_initHost = new QCheckBox(QStringLiteral("先初始化主机"), recipeGroup);
    named(m_initHost, "initHost");
    form->addWidget(m_initHost, row++, 1);

    auto* fileRow = new QHBoxLayout;
    m_recipeFile = new QLabel(recipeGroup);
    named(m_recipeFile, "recipeFile");
    m_recipeFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_load = new QPushButton(QStringLiteral("载入"), recipeGroup);
    m_save = new QPushButton(QStringLiteral("保存"), recipeGroup);
    named(m_load, "load");
    named(m_save, "save");
    m_unlock = new QPushButton(QStringLiteral("解锁..."), recipeGroup);
    named(m_unlock, "unlock");
    m_unlock->setToolTip(QStringLiteral("锁定的配方: 输入删除密码后才能修改"));
    fileRow->addWidget(m_recipeFile, 1);
    fileRow->addWidget(m_unlock);
    fileRow->addWidget(m_load);
    fileRow->addWidget(m_save);
    form->addWidget(new QLabel(QStringLiteral("配方文件:"), recipeGroup), row, 0);
    form->addLayout(fileRow, row++, 1);
    form->setRowStretch(row, 1);
    top->addWidget(recipeGroup, 5);

    // The run.
    auto* runSide = new QVBoxLayout;
    auto* triggerRow = new QHBoxLayout;
    m_onArrival = new QRadioButton(QStringLiteral("点菜机接入时"), this);
    m_onPress = new QRadioButton(QStringLiteral("按\"下一台\"时"), this);
    named(m_onArrival, "triggerArrival");
    named(m_onPress, "triggerPress");
    auto* triggers = new QButtonGroup(this);
    triggers->addButton(m_onArrival);
    triggers->addButton(m_onPress);
    // Arrival is the starting choice; the constructor switches to the button when there is no
    // watcher.
    m_onArrival->setChecked(true);
    connect(triggers, &QButtonGroup::buttonToggled, this, [this] { updateControls(); });
    triggerRow->addWidget(new QLabel(QStringLiteral("开始下一台:"), this));
    triggerRow->addWidget(m_onArrival);
    triggerRow->addWidget(m_onPress);
    triggerRow->addStretch();
    runSide->addLayout(triggerRow);

    m_status = new QLabel(this);
    named(m_status, "status");
    QFont big = DialogFont(16);
    big.setBold(true);
    m_status->setFont(big);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Four lines of the 16-point bold font, so a multi-line failure stays readable.
    m_status->setMinimumHeight(QFontMetrics(big).height() * 4);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    runSide->addWidget(m_status);

    m_steps = new QListWidget(this);
    named(m_steps, "steps");
    m_steps->setFocusPolicy(Qt::NoFocus);
    runSide->addWidget(m_steps, 1);

    // Several host units: one panel per lane in place of the step list.
    m_lanesView = new ProductionLanesView(this);
    named(m_lanesView, "lanes");
    m_lanesView->setVisible(false);
    // Before a lane gives a handset a new number, the view calls deletePasswordGiven, which
    // prompts for and checks the delete password.
    m_lanesView->setRenumberGate([this] { return deletePasswordGiven(); });
    connect(m_lanesView, &ProductionLanesView::handsetFinished, this, [this] { updateCounters(); });
    runSide->addWidget(m_lanesView, 1);
    m_lanesTimer = new QTimer(this);
    m_lanesTimer->setInterval(200);
    connect(m_lanesTimer, &QTimer::timeout, this, [this] {
        // Lanes end only once finished() holds, and only after the operator asked to stop or the
        // lanes report over().
        if (m_lanes && (m_lanesStopping || m_lanes->over()) && m_lanes->finished()) endLanes();
    });

    // A handset that holds a registered number: what becomes of it.
    const DecisionButtons decision = MakeDecisionButtons(this);
    // The decision row is visible only in Phase::Deciding (see updateControls).
    m_decision = decision.row;
    m_skip = decision.skip;
    m_reprovision = decision.reprovision;
    m_renumber = decision.renumber;
    runSide->addWidget(m_decision);

    auto* counters = new QGroupBox(QStringLiteral("本次运行"), this);
    auto* counterRow = new QHBoxLayout(counters);
    m_done = new QLabel(counters);
    m_failed = new QLabel(counters);
    m_runId = new QLabel(counters);
    named(m_done, "done");
    named(m_failed, "failed");
    named(m_runId, "runId");
    m_runId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    counterRow->addWidget(new QLabel(QStringLiteral("完成:"), counters));
    counterRow->addWidget(m_done);
    counterRow->addSpacing(16);
    counterRow->addWidget(new QLabel(QStringLiteral("失败:"), counters));
    counterRow->addWidget(m_failed);
    counterRow->addSpacing(16);
    counterRow->addWidget(m_runId, 1);
    runSide->addWidget(counters);

    runSide->addWidget(new QLabel(QStringLiteral("最近写入的串号:"), this));
    m_serials = new QListWidget(this);
    named(m_serials, "serials");
    m_serials->setMaximumHeight(QFontMetrics(font()).height() * 6);
    runSide->addWidget(m_serials);

    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("开始"), this);
    m_stop = new QPushButton(QStringLiteral("停止"), this);
    m_retry = new QPushButton(QStringLiteral("重试"), this);
    m_next = new QPushButton(QStringLiteral("下一台"), this);
    named(m_start, "start");
    named(m_stop, "stop");
    named(m_retry, "retry");
    named(m_next, "next");
    for (QPushButton* b : {m_start, m_stop, m_retry, m_next}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(QFontMetrics(font()).height() * 2);
        buttons->addWidget(b);
    }
    // The whole next serial number, beside 开始: what the next handset gets.
    m_nextSerial = new QLabel(this);
    named(m_nextSerial, "nextSerial");
    // Index 1 puts the next-serial label just after 开始.
    buttons->insertWidget(1, m_nextSerial);
    // Any change to prefix, middle or sequence shows the new next serial at once.
    for (QLineEdit* e : {m_prefix, m_middle}) connect(e, &QLineEdit::textChanged, this, [this] { showNextSerial(); });
    connect(m_nextSequence, &QSpinBox::valueChanged, this, [this] { showNextSerial(); });
    // Enter is "下一台" wherever the focus is.
    m_next->setDefault(true);
    m_load->setAutoDefault(false);
    m_save->setAutoDefault(false);
    m_browseFirmware->setAutoDefault(false);
    runSide->addLayout(buttons);
    top->addLayout(runSide, 6);

    connect(m_load, &QPushButton::clicked, this, &CProductionDlg::OnLoadRecipe);
    connect(m_save, &QPushButton::clicked, this, &CProductionDlg::OnSaveRecipe);
    connect(m_browseFirmware, &QPushButton::clicked, this, &CProductionDlg::OnBrowseFirmware);
    connect(m_start, &QPushButton::clicked, this, &CProductionDlg::OnStart);
    connect(m_stop, &QPushButton::clicked, this, &CProductionDlg::OnStop);
    connect(m_retry, &QPushButton::clicked, this, &CProductionDlg::OnRetry);
    connect(m_next, &QPushButton::clicked, this, &CProductionDlg::OnNextHandset);
    connect(m_skip, &QPushButton::clicked, this, &CProductionDlg::OnSkipRegistered);
    connect(m_reprovision, &QPushButton::clicked, this, &CProductionDlg::OnReprovisionRegistered);
    connect(m_renumber, &QPushButton::clicked, this, &CProductionDlg::OnRenumberRegistered);
    connect(m_unlock, &QPushButton::clicked, this, &CProductionDlg::OnUnlockRecipe);

    const DialogUnits du(font());
    resize(du.size(560, 330));
    updateCounters();
}

Recipe CProductionDlg::recipeFromFields() const {
    // What the window has no field for stays as the recipe gave it.
    Recipe r;
    // lastSequence, expectVersion and locked have no field, so a save carries over what the shown
    // recipe held.
    r.lastSequence = m_shown.lastSequence;
    r.expectVersion = m_shown.expectVersion;
    r.locked = m_shown.locked;
    r.prefix = m_prefix->text();
    r.middle = m_middle->text();
    r.nextSequence = m_nextSequence->value();
    r.userName = m_userName->text();
    r.remark = m_remark->text();
    r.companyName = m_companyName->text();
    r.companyTel = m_companyTel->text();
    r.allTables = m_allTables->isChecked();
    // With 全部 ticked, tables stays empty and the single boxes are ignored.
    if (!r.allTables)
        for (const QCheckBox* box : m_tableBoxes)
            if (box->isChecked()) r.tables << box->property("cliName").toString();
    r.tableMode = m_sync->isChecked() ? Recipe::TableMode::Sync : Recipe::TableMode::Download;
    r.verify = m_verify->isChecked();
    // Surrounding spaces are trimmed, so a field holding only spaces counts as empty.
    r.firmware = m_firmware->text().trimmed();
    r.initHost = m_initHost->isChecked();
    return r;
}

void CProductionDlg::showRecipe(const Recipe& recipe) {
    m_shown = recipe;
    // Showing any recipe, including one just loaded, locks it again if it is a locked recipe.
    m_unlocked = false;
    m_prefix->setText(recipe.prefix);
    m_middle->setText(recipe.middle);
    m_nextSequence->setValue(recipe.nextSequence);
    m_userName->setText(recipe.userName);
    m_remark->setText(recipe.remark);
    m_companyName->setText(recipe.companyName);
    m_companyTel->setText(recipe.companyTel);
    m_allTables->setChecked(recipe.allTables);
    // With allTables every box is shown ticked, whatever tables lists.
    for (QCheckBox* box : m_tableBoxes)
        box->setChecked(recipe.allTables || recipe.tables.contains(box->property("cliName").toString()));
    (recipe.tableMode == Recipe::TableMode::Sync ? m_sync : m_download)->setChecked(true);
    m_verify->setChecked(recipe.verify);
    m_firmware->setText(recipe.firmware);
    m_initHost->setChecked(recipe.initHost);
    updateControls();
}

void CProductionDlg::setRecipePath(const QString& path) {
    m_recipePath = path;
    m_recipeFile->setText(QDir::toNativeSeparators(path));
    m_recipeFile->setToolTip(QDir::toNativeSeparators(path));
}

CProductionDlg::Trigger CProductionDlg::trigger() const {
    return m_onPress->isChecked() ? Trigger::NextButton : Trigger::Arrival;
}

// Both radios share a QButtonGroup, so checking one clears the other.
void CProductionDlg::setTrigger(Trigger trigger) {
    (trigger == Trigger::NextButton ? m_onPress : m_onArrival)->setChecked(true);
}

QString CProductionDlg::statusText() const {
    return m_status->text();
}

QColor CProductionDlg::statusColour() const {
    return QColor::fromRgb(m_statusColour);
}

QString CProductionDlg::chooseFile(FileChoice choice, const QString& start) {
    // An injected chooser replaces all three system dialogs.
    if (m_fileChooser) return m_fileChooser(choice, start);
    switch (choice) {
        case FileChoice::OpenRecipe:
            return QFileDialog::getOpenFileName(this, QStringLiteral("载入配方"), start, QStringLiteral("*.json"));
        case FileChoice::SaveRecipe:
            return QFileDialog::getSaveFileName(this, QStringLiteral("保存配方"), start, QStringLiteral("*.json"));
        case FileChoice::Firmware:
            return QFileDialog::getOpenFileName(this, QStringLiteral("升级程序"), start, QStringLiteral("*.bin"));
    }
    // Reached only for a FileChoice value outside the three cases.
    return {};
}

void CProductionDlg::OnLoadRecipe() {
    if (phase() != Phase::Idle) return;
    // The dialog opens at the current recipe file.
    const QString path = chooseFile(FileChoice::OpenRecipe, m_recipePath);
    if (path.isEmpty()) return;
    QString error;
    const std::optional<Recipe> recipe = LoadRecipe(path, &error);
    if (!recipe) {
        setStatus(error, kFailedColour);
        return;
    }
    showRecipe(*recipe);
    // The loaded file becomes the recipe path, so the next run writes its used numbers back into
    // it.
    setRecipePath(path);
    setStatus(QStringLiteral("已载入配方 %1").arg(QDir::toNativeSeparators(path)), kRunningColour);
}

void CProductionDlg::OnSaveRecipe() {
    if (phase() != Phase::Idle) return;
    const QString path = chooseFile(FileChoice::SaveRecipe, m_recipePath);
    if (path.isEmpty()) return;
    QString error;
    if (!SaveRecipe(recipeFromFields(), path, &error)) {
        setStatus(error, kFailedColour);
        return;
    }
    // After saving, the new file is the recipe path that OnStart saves to and the run updates.
    setRecipePath(path);
    setStatus(QStringLiteral("已保存配方 %1").arg(QDir::toNativeSeparators(path)), kRunningColour);
}

void CProductionDlg::OnBrowseFirmware() {
    if (phase() != Phase::Idle) return;
    const QString current = m_firmware->text().trimmed();
    // An existing entry is resolved against the working folder, so a relative fw/a.bin opens the
    // dialog at /w/fw/a.bin. absoluteFilePath leaves an absolute entry as it is.
    const QString start = current.isEmpty() ? m_appPath : QDir(m_appPath).absoluteFilePath(current);
    const QString path = chooseFile(FileChoice::Firmware, start);
    if (!path.isEmpty()) m_firmware->setText(RelativeToWorkingFolder(m_appPath, path));
}

void CProductionDlg::OnStart() {
    if (phase() != Phase::Idle) {
        // Start is refused while anything runs; the beep is the only answer.
        QApplication::beep();
        return;
    }
    const Recipe recipe = recipeFromFields();
    // The registry connection is looked up again on every start.
    m_connection = RegistryConnectionFor(m_appPath);
    // The run holds the store open to its end: it goes before its store.
    m_controller.Release();
    m_store = std::make_unique<ResponsiveStore>(MakeRegistryStore(m_connection.backend));
    setStatus(QStringLiteral("正在检查配方..."), kRunningColour);
    m_steps->clear();
    RecipeCheck check = CheckRecipe(m_appPath, recipe, *m_store, m_connection);
    if (const QString logError = CheckProductionLog(DefaultProductionLogPath(m_appPath)); !logError.isEmpty())
        check.errors << logError;
    if (!check.ok()) {
        // Nothing has been sent: the operator corrects the recipe first.
        setStatus(QStringLiteral("配方有误, 未开始:\n") + check.errors.join('\n'), kFailedColour);
        // Errors are listed in red and warnings plainly, so the operator sees both before
        // correcting.
        for (const QString& e : check.errors) AddFailedLine(m_steps, e);
        for (const QString& w : check.warnings) new QListWidgetItem(w, m_steps);
        return;
    }
    for (const QString& w : check.warnings) new QListWidgetItem(w, m_steps);
    // The file records the batch: the run writes each number it uses back
    // into it.
    QString error;
    // The recipe is saved before anything is sent. If that fails, nothing starts, because the run
    // could not record the numbers it hands out.
    if (!SaveRecipe(recipe, m_recipePath, &error)) {
        setStatus(error, kFailedColour);
        return;
    }
    if (lanesMode()) {
        startLanes(recipe);
        return;
    }
    // The single run gets the session, the store, the connection, the default log path and the
    // machine's host name as its station.
    auto run = std::make_unique<ProductionRun>(m_session, m_appPath, recipe, m_recipePath, *m_store, m_connection,
                                               DefaultProductionLogPath(m_appPath), QSysInfo::machineHostName());
    // What every handset gets is read now, once.
    if (!run->batchError().isEmpty()) {
        setStatus(QStringLiteral("未开始:\n") + run->batchError(), kFailedColour);
        return;
    }
    // The window's trigger enum is mapped onto the controller's own.
    m_controller.Start(std::move(run), trigger() == Trigger::Arrival ? ProductionController::Trigger::Arrival
                                                                     : ProductionController::Trigger::NextButton);
    updateCounters();
}

void CProductionDlg::startLanes(const Recipe& recipe) {
    // The lanes open the devices themselves: the window's own connection
    // and its look for the handset give way (a socket handset serves the
    // newest connection only).
    if (m_watcher) m_watcher->stop();
    m_session.link().Forget();
    ProductionLanes::Setup setup;
    setup.appPath = m_appPath;
    setup.recipe = recipe;
    setup.recipePath = m_recipePath;
    setup.connection = m_connection;
    setup.logPath = DefaultProductionLogPath(m_appPath);
    setup.station = QSysInfo::machineHostName();
    setup.trigger = trigger() == Trigger::Arrival ? ProductionController::Trigger::Arrival
                                                  : ProductionController::Trigger::NextButton;
    setup.pacing = m_session.pacing();
    // The operator answers for a registered handset in its lane.
    setup.registeredChoice = std::nullopt;
    setup.makeTransport = m_laneTransport;
    // Each lane gets a monitor from m_laneMonitor when one was given. m_laneMonitors owns it, and
    // endLanes clears the list only after the lanes are destroyed.
    setup.laneSinks = [this](int, const QString& device) {
        Sinks sinks;
        if (m_laneMonitor) {
            m_laneMonitors.push_back(m_laneMonitor(device));
            sinks.monitor = m_laneMonitors.back().get();
        }
        return sinks;
    };
    // Panels of a previous lane run are removed before the new lanes are built.
    m_lanesView->ClearPanels();
    m_lanesStopping = false;
    m_lanes = std::make_unique<ProductionLanes>(setup, m_lanesView);
    // With a batch error the lanes are discarded and the presence watcher is started again.
    if (!m_lanes->batchError().isEmpty()) {
        setStatus(QStringLiteral("未开始:\n") + m_lanes->batchError(), kFailedColour);
        m_lanes.reset();
        if (m_watcher) m_watcher->start();
        return;
    }
    // The view gets the lanes and whether they wait for a button press.
    m_lanesView->setLanes(m_lanes.get(), setup.trigger == ProductionController::Trigger::NextButton);
    // One lane is tried for each listed device.
    for (const QString& device : std::as_const(m_laneDevices)) addLane(device);
    if (m_allHostUnits) {
        m_unitWatcher = std::make_unique<HostUnitWatcher>();
        connect(m_unitWatcher.get(), &HostUnitWatcher::added, this, [this](const QString& device) {
            for (int i = 0; i < m_lanesView->panelCount(); ++i)
                if (m_lanesView->laneDevice(i) == device) return;  // back in its slot: its lane goes on
            addLane(device);
        });
        m_unitWatcher->start();
    }
    setStatus(QStringLiteral("%1 个生产线在运行").arg(m_lanes->laneCount()), kRunningColour);
    m_lanesTimer->start();
    updateCounters();
    updateControls();
}

void CProductionDlg::addLane(const QString& device) {
    if (!m_lanes) return;
    QString why;
    const int lane = m_lanes->AddLane(device, &why);
    // A negative index means the lane was refused: the reason goes red in the list and the status,
    // and the other lanes carry on.
    if (lane < 0) {
        AddFailedLine(m_steps, QStringLiteral("%1: %2").arg(device, why));
        setStatus(QStringLiteral("%1 不能用: %2").arg(device, why), kFailedColour);
        return;
    }
    m_lanesView->AddLanePanel(lane, m_lanes->device(lane));
    setStatus(QStringLiteral("%1 个生产线在运行").arg(m_lanes->laneCount()), kRunningColour);
}

void CProductionDlg::endLanes() {
    if (!m_lanes) return;
    m_lanesTimer->stop();
    m_unitWatcher.reset();
    // Range, save error and recipe are read before Stop, Wait and reset destroy the lanes.
    const bool rangeUsedUp = m_lanes->rangeUsedUp();
    const QString saveError = m_lanes->recipeSaveError();
    const Recipe recipe = m_lanes->recipe();
    m_lanes->Stop();
    m_lanes->Wait();
    // The view keeps the run's counts.
    m_lanesView->setLanes(nullptr, trigger() == Trigger::NextButton);
    m_lanes.reset();
    m_laneMonitors.clear();
    m_lanesStopping = false;
    if (m_watcher) m_watcher->start();
    // The recipe's next sequence as the lanes left it in its file.
    QString unread;
    // The file is read back because the lanes advanced its next sequence. If it cannot be read,
    // the field keeps its value.
    if (const std::optional<Recipe> saved = LoadRecipe(m_recipePath, &unread))
        m_nextSequence->setValue(saved->nextSequence);
    QString text = QStringLiteral("已停止");
    if (rangeUsedUp) text += '\n' + RangeUsedUpText(recipe);
    if (!saveError.isEmpty()) text += QStringLiteral("\n配方文件: ") + saveError;
    // Red when the range ran out or the recipe could not be saved; otherwise the plain stopped
    // colour.
    setStatus(text, rangeUsedUp || !saveError.isEmpty() ? kFailedColour : kRunningColour);
    updateCounters();
    updateControls();
}

void CProductionDlg::OnStop() {
    if (m_lanes) {
        // Every lane ends after the step it is in.
        m_lanes->Stop();
        m_lanesStopping = true;
        setStatus(QStringLiteral("当前步骤完成后停止"), kRunningColour);
        updateControls();
        return;
    }
    // Mid-handset, the controller finishes its current step, and the status keeps its text with a
    // note added.
    if (phase() == Phase::Provisioning) {
        m_controller.Stop();
        setStatus(statusText() + QStringLiteral("\n(当前步骤完成后停止)"), m_statusColour);
        updateControls();
        return;
    }
    // While waiting or deciding, the run stops at once with a plain status.
    if (phase() == Phase::Idle) return;
    m_controller.Stop();
    setStatus(QStringLiteral("已停止"), kRunningColour);
}

void CProductionDlg::OnRetry() {
    if (!m_controller.canRetry()) {
        QApplication::beep();
        return;
    }
    // The flag is held only while RetryPressed runs, so a Running state reported during that call
    // shows 重试 rather than 开始.
    m_retrying = true;
    m_controller.RetryPressed();
    m_retrying = false;
}

void CProductionDlg::OnNextHandset() {
    if (phase() != Phase::WaitPress) {
        QApplication::beep();
        return;
    }
    m_controller.NextPressed();
}

void CProductionDlg::onPresenceChanged(bool present) {
    if (present)
        m_controller.HandsetArrived();
    else
        m_controller.HandsetRemoved();
}

bool CProductionDlg::presentNow() const {
    // Without a watcher no handset ever counts as present.
    return m_watcher && m_watcher->isPresent();
}

CProductionDlg::Phase CProductionDlg::phase() const {
    // The lanes run: each lane's panel says where it stands.
    if (lanesMode()) return m_lanes ? Phase::Provisioning : Phase::Idle;
    using State = ProductionController::State;
    const bool arrival = m_controller.trigger() == ProductionController::Trigger::Arrival;
    switch (m_controller.state()) {
        case State::Stopped:
            return Phase::Idle;
        case State::Running:
            return Phase::Provisioning;
        case State::WaitingForHandset:
            // Waiting maps to arrival or press, depending on the trigger.
            return arrival ? Phase::WaitArrival : Phase::WaitPress;
        case State::Done:
        case State::Failed:
            // After a result, an arrival run waits for the handset to be removed; a button run
            // waits for the press.
            return arrival ? Phase::WaitRemoval : Phase::WaitPress;
        case State::Deciding:
            return Phase::Deciding;
    }
    return Phase::Idle;
}

void CProductionDlg::ProductionStateChanged(ProductionController::State state) {
    const ProductionRun* run = m_controller.run();
    // first holds until the run has finished at least one handset, or when there is no run.
    const bool first = !run || run->done() + run->failed() == 0;
    switch (state) {
        case ProductionController::State::Running:
            m_steps->clear();
            setStatus(m_retrying ? QStringLiteral("重试...") : QStringLiteral("开始..."), kRunningColour);
            break;
        case ProductionController::State::WaitingForHandset:
            if (m_controller.trigger() == ProductionController::Trigger::NextButton) {
                // With the button trigger the prompt is shown only before the first handset;
                // afterwards the last result stays on screen.
                if (first) setStatus(QStringLiteral("接好点菜机后按\"下一台\"(Enter)"), kRunningColour);
            } else if (first) {
                setStatus(QStringLiteral("请接入点菜机"), kRunningColour);
            } else if (m_controller.lastResult().ok) {
                setStatus(QStringLiteral("请接入下一台点菜机"), kRunningColour);
            }
            // A failure stays on the big line, red, until the next handset
            // starts.
            break;
        case ProductionController::State::Done:
            // The handset is done and still attached: say what comes next.
            if (m_controller.trigger() == ProductionController::Trigger::Arrival)
                setStatus(statusText() + QStringLiteral("\n请拔下点菜机，接入下一台"), kDoneColour);
            break;
        case ProductionController::State::Deciding:
            setStatus(DecidingText(m_controller.registeredHandset().text), kAskColour);
            break;
        default:
            break;
    }
    updateControls();
}

void CProductionDlg::ProductionStepChanged(const QString& serial, const StepResult& step) {
    ShowStepInList(m_steps, step);
    const StatusLook look = StepStatus(serial, step);
    setStatus(look.text, look.colour);
}

void CProductionDlg::HandsetFinished(const HandsetResult& result) {
    showResult(result);
    // When the sequence range is used up, the reason is appended in the current colour.
    if (const ProductionRun* run = m_controller.run(); run && run->rangeUsedUp())
        setStatus(statusText() + '\n' + RangeUsedUpText(run->recipe()), m_statusColour);
}

void CProductionDlg::showResult(const HandsetResult& result) {
    for (const StepResult& s : result.steps) ShowStepInList(m_steps, s);
    const StatusLook look = ResultStatus(result);
    setStatus(look.text, look.colour);
    // What did not reach the files is said beside the handset's steps.
    for (const QString& note : ResultNotes(result)) AddFailedLine(m_steps, note);
    // The recipe's next sequence as the run has used it.
    if (const ProductionRun* run = m_controller.run()) {
        if (!run->recipeSaveError().isEmpty())
            AddFailedLine(m_steps, QStringLiteral("配方文件: ") + run->recipeSaveError());
        // The field follows the run's recipe, so stopping and saving later keeps the sequence the
        // run reached.
        m_nextSequence->setValue(run->recipe().nextSequence);
        showNextSerial();
    }
    updateCounters();
}

void CProductionDlg::setStatus(const QString& text, QRgb colour) {
    // The colour is kept so statusColour() and later appended lines reuse it.
    m_statusColour = colour;
    m_status->setText(text);
    QPalette p = m_status->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    m_status->setPalette(p);
}

void CProductionDlg::updateControls() {
    const Phase now = phase();
    const bool idle = now == Phase::Idle;
    const bool busy = now == Phase::Provisioning;
    // Outside Idle the whole recipe group is disabled, whatever the lock says.
    m_recipeGroup->setEnabled(idle);
    // A locked recipe opens only with the delete password; loading another
    // recipe stays possible.
    const bool editable = !m_shown.locked || m_unlocked;
    for (QWidget* w : std::initializer_list<QWidget*>{m_prefix, m_middle, m_nextSequence, m_userName, m_remark,
                                                      m_companyName, m_companyTel, m_allTables, m_download, m_sync,
                                                      m_verify, m_firmware, m_browseFirmware, m_initHost, m_save})
        w->setEnabled(editable);
    m_unlock->setVisible(m_shown.locked);
    // The unlock button shows only for a locked recipe and works only until it has been unlocked.
    m_unlock->setEnabled(!editable);
    // Single table boxes need an editable recipe and 全部 unticked.
    for (QCheckBox* box : m_tableBoxes) box->setEnabled(editable && !m_allTables->isChecked());
    m_decision->setVisible(now == Phase::Deciding);
    m_onArrival->setEnabled(idle);
    m_onPress->setEnabled(idle);
    m_start->setEnabled(idle);
    if (lanesMode()) {
        // With lanes, stop is available while they run and no stop has been asked yet. Retry and
        // next are hidden in this mode.
        m_stop->setEnabled(m_lanes && !m_lanesStopping);
        // The lanes take numbers as their handsets come: the next one is
        // shown again once they have ended.
        m_nextSerial->setVisible(!m_lanes);
        return;
    }
    // Stop is off when idle, and also while provisioning once a stop has already been requested.
    m_stop->setEnabled(!idle && !(busy && m_controller.stopRequested()));
    m_retry->setEnabled(m_controller.canRetry());
    m_next->setEnabled(now == Phase::WaitPress);
}

bool CProductionDlg::deletePasswordGiven() {
    std::optional<QString> password;
    if (m_passwordPrompt) {
        // An injected prompt replaces the dialog; an empty optional means it was cancelled.
        password = m_passwordPrompt();
    } else {
        CDelDlg dlg(QString(), this);
        if (dlg.exec() == QDialog::Accepted) password = dlg.m_strPassword;
    }
    if (!password) return false;
    bool right = false;
    if (m_passwordCheck) {
        right = m_passwordCheck(*password);
    } else {
        const Settings settings(m_appPath);
        // Settings without a delete password never fall back to a built-in one.
        if (const QString unusable = settings.secretError(Settings::Secret::DeletePassword); !unusable.isEmpty()) {
            setStatus(unusable, kFailedColour);
            return false;
        }
        right = settings.checkDeletePassword(*password);
    }
    // A wrong password is reported here; the caller only learns false.
    if (!right) setStatus(QStringLiteral("删除密码错误！"), kFailedColour);
    return right;
}

void CProductionDlg::OnSkipRegistered() {
    m_controller.Decide(RegisteredChoice::Skip);
}

void CProductionDlg::OnReprovisionRegistered() {
    m_controller.Decide(RegisteredChoice::Reprovision);
}

void CProductionDlg::OnRenumberRegistered() {
    // Stale clicks outside Deciding are ignored.
    if (phase() != Phase::Deciding) return;
    const QString question = statusText();
    if (!deletePasswordGiven()) {
        // The handset still waits for an answer; a refused password says so
        // above the question.
        if (statusText() != question) setStatus(statusText() + '\n' + question, kAskColour);
        return;
    }
    // A new number is given only after the delete password is right.
    m_controller.Decide(RegisteredChoice::NewNumber);
}

void CProductionDlg::OnUnlockRecipe() {
    // Unlocking is refused while running, for an unlocked recipe, or a second time.
    if (phase() != Phase::Idle || !m_shown.locked || m_unlocked) return;
    if (!deletePasswordGiven()) return;
    m_unlocked = true;
    setStatus(QStringLiteral("配方已解锁"), kRunningColour);
    updateControls();
}

void CProductionDlg::showNextSerial() {
    const Recipe recipe = recipeFromFields();
    const QString serial = RecipeSerialText(recipe, recipe.nextSequence);
    // When RecipeSerialText gives nothing, the label is cleared instead of showing an empty
    // number.
    m_nextSerial->setText(serial.isEmpty() ? QString() : QStringLiteral("下一个: %1").arg(serial));
}

void CProductionDlg::updateCounters() {
    if (lanesMode()) {
        // Lane counts come from the view, which keeps them after the lanes have ended.
        m_done->setText(QString::number(m_lanesView->done()));
        m_failed->setText(QString::number(m_lanesView->failed()));
        if (m_lanes) m_runId->setText(QStringLiteral("编号 %1").arg(m_lanes->runId()));
        m_serials->clear();
        m_serials->addItems(m_lanesView->lastSerials());
        return;
    }
    const ProductionRun* run = m_controller.run();
    m_done->setText(QString::number(run ? run->done() : 0));
    m_failed->setText(QString::number(run ? run->failed() : 0));
    m_runId->setText(run ? QStringLiteral("编号 %1").arg(run->runId()) : QString());
    m_serials->clear();
    if (run) m_serials->addItems(run->lastSerials());
}

void CProductionDlg::reject() {
    if (m_lanes) {
        // Lanes waiting for a handset end at once; a lane in the middle of
        // a handset finishes its step first, and the window stays till then.
        m_lanes->Stop();
        m_lanesStopping = true;
        // Lanes get one second to end. If one is still mid-handset, the window beeps, stays open
        // and leaves the timer to end the lanes later.
        if (!m_lanes->Wait(1000)) {
            QApplication::beep();
            OnStop();
            return;
        }
        endLanes();
        QDialog::reject();
        return;
    }
    // Closing in the middle of a handset would leave it half provisioned:
    // the window stays until the current handset has ended.
    if (phase() == Phase::Provisioning) {
        QApplication::beep();
        OnStop();
        return;
    }
    // Idle or waiting, the run stops at once and the window closes.
    m_controller.Stop();
    QDialog::reject();
}

void CProductionDlg::closeEvent(QCloseEvent* event) {
    // The close button goes through reject, so the same waiting rules apply to it.
    if (phase() == Phase::Provisioning || m_lanes) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace tavok
