/*
 * Turns step and handset results into the words, colours and buttons that every production panel
 * shows. Each step state is looked up once in a table of word and colour. StepLine and
 * ShowStepInList build the step list from those words and colours. StepStatus and ResultStatus
 * build the big status line during and after a handset, and ResultNotes lists what did not reach
 * the files. MakeDecisionButtons builds the hidden row of three answers that a view reveals when a
 * handset holds a registered number.
 */
#include "app/production/ProductionLook.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>

#include "device/EnumText.h"

namespace tavok {

namespace {

// One table entry: a state's word (UTF-8 text) and its colour.
struct StateLook {
    const char* word;
    QRgb colour;
};
// Pending and Skipped share the grey of the fallback below; the other three states reuse the big
// status line colours.
constexpr EnumEntry<StepState, StateLook> kStateLooks[] = {
    {StepState::Pending, {"等待", 0xFF505050}},       {StepState::Running, {"进行中", kProductionRunningColour}},
    {StepState::Ok, {"成功", kProductionDoneColour}}, {StepState::Failed, {"失败", kProductionFailedColour}},
    {StepState::Skipped, {"跳过", 0xFF505050}},
};
// The build fails unless CoversEnum holds for the table, so a table change is checked when
// compiling.
static_assert(CoversEnum(kStateLooks));

}  // namespace

// A state with no table entry gets the fallback, an empty word in grey.
QString StateWord(StepState state) {
    return QString::fromUtf8(EnumText(kStateLooks, state, {"", 0xFF505050}).word);
}

QRgb StateColour(StepState state) {
    return EnumText(kStateLooks, state, {"", 0xFF505050}).colour;
}

// Example: an Ok step that took 2.14 seconds with text "x" gives "<title>  成功  2.1 秒  x".
QString StepLine(const StepResult& step) {
    QString line = StepTitle(step.step) + QStringLiteral("  ") + StateWord(step.state);
    // Only ended steps carry a time; Pending, Running and Skipped lines show no seconds.
    if (step.state == StepState::Ok || step.state == StepState::Failed)
        line += QStringLiteral("  %1 秒").arg(step.seconds, 0, 'f', 1);
    if (!step.text.isEmpty()) line += QStringLiteral("  ") + step.text;
    return line;
}

// Each step kind gets exactly one line, tagged with the step's enum value in Qt::UserRole. A later
// report on the same step rewrites that line instead of adding another, so lines stay in the order
// their steps were first reported.
void ShowStepInList(QListWidget* list, const StepResult& step) {
    const int key = static_cast<int>(step.step);
    QListWidgetItem* item = nullptr;
    for (int i = 0; i < list->count() && !item; ++i)
        if (list->item(i)->data(Qt::UserRole).toInt() == key) item = list->item(i);
    // The first report of this step appends a new item at the end of the list, which takes
    // ownership of it.
    if (!item) {
        item = new QListWidgetItem(list);
        item->setData(Qt::UserRole, key);
    }
    item->setText(StepLine(step));
    item->setForeground(QColor::fromRgb(StateColour(step.state)));
}

// The item is appended and owned by `list`. It carries no UserRole tag, so ShowStepInList never
// matches or rewrites it.
void AddFailedLine(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    item->setForeground(QColor::fromRgb(kProductionFailedColour));
}

// The step's own text, when it has one, replaces its state word, so a failing step can say why.
StatusLook StepStatus(const QString& serial, const StepResult& step) {
    // With an empty serial the status is a single line, with no leading newline.
    QString text = serial.isEmpty() ? QString() : serial + '\n';
    text += StepTitle(step.step) + QStringLiteral(": ") + (step.text.isEmpty() ? StateWord(step.state) : step.text);
    // Every state other than Failed is shown in the running blue, even Ok, because the handset as
    // a whole has not ended yet.
    return {text, step.state == StepState::Failed ? kProductionFailedColour : kProductionRunningColour};
}

// The checks run in a fixed order, so a skipped result is shown as skipped even if other flags are
// also set.
StatusLook ResultStatus(const HandsetResult& result) {
    if (result.skipped) return {QStringLiteral("%1 已跳过, 未写入任何内容").arg(result.serial), kProductionDoneColour};
    // The second line is the handset's identity, which says what was found instead of a serial
    // number.
    if (result.refused) return {QStringLiteral("未写入任何内容\n") + result.identity, kProductionFailedColour};
    if (result.ok)
        return {QStringLiteral("%1 完成 (%2 秒)").arg(result.serial).arg(result.seconds, 0, 'f', 1),
                kProductionDoneColour};
    // The first step that failed says why; a stop between steps is no
    // failure of the handset.
    const StepResult* failed = result.failedStep();
    // A stop with no failed step is not blamed on the handset. A stop after a step failed falls
    // through and shows that step.
    if (result.stopped && !failed)
        return {QStringLiteral("%1 已停止, 未完成").arg(result.serial), kProductionFailedColour};
    // Example: serial "A1" whose step failed with text "timeout" gives "A1 失败\n<title>: timeout".
    // If no step failed, the second line is empty.
    const QString why = failed ? StepTitle(failed->step) + QStringLiteral(": ") + failed->text : QString();
    return {QStringLiteral("%1 失败\n%2").arg(result.serial, why), kProductionFailedColour};
}

QStringList ResultNotes(const HandsetResult& result) {
    QStringList notes;
    if (!result.logError.isEmpty()) notes << QStringLiteral("生产日志: ") + result.logError;
    if (!result.historyError.isEmpty()) notes << QStringLiteral("点菜机记录: ") + result.historyError;
    // Every batch change is appended as a note of its own, after the log and history errors.
    notes << result.batchChanges;
    return notes;
}

QString DecidingText(const QString& identity) {
    return identity + QStringLiteral("\n跳过 / 保留串号重做 / 换新串号 (需要删除密码)?");
}

// The row's widgets are parented to `d.row`, and the row to `parent`, so Qt deletes them together.
DecisionButtons MakeDecisionButtons(QWidget* parent) {
    DecisionButtons d;
    d.row = new QWidget(parent);
    d.row->setObjectName(QStringLiteral("decision"));
    auto* layout = new QHBoxLayout(d.row);
    layout->setContentsMargins(0, 0, 0, 0);
    d.skip = new QPushButton(QStringLiteral("跳过"), d.row);
    d.reprovision = new QPushButton(QStringLiteral("保留串号重做"), d.row);
    d.renumber = new QPushButton(QStringLiteral("换新串号..."), d.row);
    d.skip->setObjectName(QStringLiteral("skipRegistered"));
    d.reprovision->setObjectName(QStringLiteral("reprovisionRegistered"));
    d.renumber->setObjectName(QStringLiteral("renumberRegistered"));
    d.renumber->setToolTip(QStringLiteral("需要删除密码; 旧串号的登记标记为已取代"));
    // With auto-default off, these buttons do not take Enter when they get focus, so a keypress
    // alone cannot answer for a handset.
    for (QPushButton* b : {d.skip, d.reprovision, d.renumber}) {
        b->setAutoDefault(false);
        layout->addWidget(b);
    }
    // The row starts hidden; the view shows it only while a lane is deciding.
    d.row->setVisible(false);
    return d;
}

}  // namespace tavok
