#pragma once
// How the production window shows a step: its word and colour for each
// state, and its line in a step list. The single handset's view and every
// lane's panel show steps the same way.
#include <QColor>
#include <QString>

#include "production/ProductionRun.h"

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

}  // namespace tavok
