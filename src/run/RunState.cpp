/*
 * Holds the one run state and the shared step error buffer, whose two writers each replace the
 * whole text, and polls the stop key.
 */
#include "run/RunState.h"

#include <cstdio>
#include "text/TextToolkit.h"

RunState gRun;
char StepErrorText[kStepErrorSize];

void SetStepError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatTextV(StepErrorText, sizeof(StepErrorText), format, args);
    va_end(args);
}

SHORT StopKeyState() {
    SHORT state = GetAsyncKeyState(gRun.StopKey);
    // Merging the bits lets either key count; with another stop key, Break is not queried.
    if (gRun.StopKey == VK_PAUSE) state |= GetAsyncKeyState(VK_CANCEL);
    return state;
}

void SetStepErrorFromSystem(DWORD code, const char* prefix) {
    char reason[2048] = "";
    // Without IGNORE_INSERTS, a message containing %1 would need arguments that are not passed
    // here.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason,
                   sizeof(reason), nullptr);
    // System texts end in CR LF; the step error text carries the reason alone.
    TrimText(reason, "", kTrimTrailingBlanks);
    if (!reason[0]) FormatText(reason, sizeof(reason), "System error %lu", (unsigned long)code);
    if (prefix && *prefix)
        FormatText(StepErrorText, sizeof(StepErrorText), "%s%s", prefix, reason);
    else
        CopyText(StepErrorText, sizeof(StepErrorText), reason);
}
