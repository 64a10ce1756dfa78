#pragma once
// How the production window shows a handset: each step's word and colour,
// its line in a step list, the big status line during and after a handset,
// and the three answers for a registered handset. The single handset's view
// and every lane's panel show them the same way.
#include <QColor>
#include <QString>
#include <QStringList>

#include "production/ProductionRun.h"

class QListWidget;
class QPushButton;
class QWidget;

namespace tavok {

// Colours of the big status lines.
inline constexpr QRgb kProductionFailedColour = 0xFFC81E1E;   // red
inline constexpr QRgb kProductionDoneColour = 0xFF1E8C32;     // green
inline constexpr QRgb kProductionRunningColour = 0xFF1E3C8C;  // dark blue
inline constexpr QRgb kProductionAskColour = 0xFFB45A00;      // amber: the operator decides

QString StateWord(StepState state);
QRgb StateColour(StepState state);
// "参数表  成功  2.1 秒  ..."
QString StepLine(const StepResult& step);
// The step's line in `list`: its own line, made the first time, then kept
// up to date.
void ShowStepInList(QListWidget* list, const StepResult& step);
// A line in `list` in the failure's colour.
void AddFailedLine(QListWidget* list, const QString& text);

// The big status line.
struct StatusLook {
    QString text;
    QRgb colour;
};
// While a step runs or has just ended: the serial number and the step.
StatusLook StepStatus(const QString& serial, const StepResult& step);
// The handset has ended: done, skipped, refused, stopped or failed (and why).
StatusLook ResultStatus(const HandsetResult& result);
// What of the handset did not reach the files: the log, the history, a
// batch file changed on disk.
QStringList ResultNotes(const HandsetResult& result);
// The question for a handset that holds a registered number.
QString DecidingText(const QString& identity);

// The answers for a registered handset, in a row of their own (hidden):
// 跳过, 保留串号重做, 换新串号... (the last needs the delete password).
struct DecisionButtons {
    QWidget* row = nullptr;
    QPushButton* skip = nullptr;
    QPushButton* reprovision = nullptr;
    QPushButton* renumber = nullptr;
};
DecisionButtons MakeDecisionButtons(QWidget* parent);

}  // namespace tavok
