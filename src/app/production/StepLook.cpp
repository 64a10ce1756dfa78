/*
 * Gives each step state a word and a colour, and formats a step's line for a step list. A fixed
 * table maps the five StepState values to their looks, and StateWord and StateColour read from it.
 * StepLine joins the step title, the state word, one-decimal seconds for ended steps, and any step
 * text.
 */
#include "app/production/StepLook.h"

#include "device/EnumText.h"

namespace tavok {

namespace {

struct StateLook {
    const char* word;
    QRgb colour;
};
// Pending and Skipped are grey, like the fallback; Running, Ok and Failed take the big status line
// colours.
constexpr EnumEntry<StepState, StateLook> kStateLooks[] = {
    {StepState::Pending, {"等待", 0xFF505050}},       {StepState::Running, {"进行中", kProductionRunningColour}},
    {StepState::Ok, {"成功", kProductionDoneColour}}, {StepState::Failed, {"失败", kProductionFailedColour}},
    {StepState::Skipped, {"跳过", 0xFF505050}},
};
// The build fails unless CoversEnum accepts the table.
static_assert(CoversEnum(kStateLooks));

}  // namespace

// A state missing from the table yields an empty word, in grey.
QString StateWord(StepState state) {
    return QString::fromUtf8(EnumText(kStateLooks, state, {"", 0xFF505050}).word);
}

QRgb StateColour(StepState state) {
    return EnumText(kStateLooks, state, {"", 0xFF505050}).colour;
}

// Example: a Failed step of 0.46 seconds with no text gives "<title>  失败  0.5 秒".
QString StepLine(const StepResult& step) {
    QString line = StepTitle(step.step) + QStringLiteral("  ") + StateWord(step.state);
    // Seconds are shown only for Ok and Failed; other states have no finished time.
    if (step.state == StepState::Ok || step.state == StepState::Failed)
        line += QStringLiteral("  %1 秒").arg(step.seconds, 0, 'f', 1);
    if (!step.text.isEmpty()) line += QStringLiteral("  ") + step.text;
    return line;
}

}  // namespace tavok
