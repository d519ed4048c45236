// Category 15 "Hardware" (RunHardwareAction is declared in engine/Dispatch.h).
#pragma once

// Changes the display: mode 1 only tests the change, 2 changes it for now, 3 changes it and
// stores it; other modes change nothing. Without width or height the stored mode is restored.
// Returns 1 success, -1 when a restart is needed, 0 failure.
int SetDisplayMode(int mode, int width, int height, int bits, int frequency);
