// Category 15 "Hardware" (RunHardwareAction is declared in run/Dispatch.h).
#pragma once

// Changes the display: mode 1 only tests the change, 2 changes it for now, 3 changes it and
// stores it; other modes change nothing. Without width or height the stored mode is restored.
// Returns 1 success, -1 when a restart is needed, 0 failure.
int SetDisplayMode(int mode, int width, int height, int bits, int frequency);
// Megabytes of video memory from its byte count, snapped to the sizes cards come in: 54..74
// gives 64, else the first multiple of 128 up to 8064 within 5 %, else the quotient itself.
unsigned long SnapVideoMegabytes(unsigned long bytes);
