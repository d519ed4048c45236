// Category 2 "Run" (RunProgramAction in run/Dispatch.h) and the pieces of it that other code
// and the tests use on their own.
#pragma once

// The command that opens the control-panel applet named in `text` (tested for words such as
// "Mouse" or "Display"; "control.exe" when none matches).
const char* ControlPanelCommand(const char* text);
