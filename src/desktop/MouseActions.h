// Category 6 "Mouse": moves and clicks to coordinates, to a window, back to a saved position.
#pragma once
#include <windows.h>

// A target coordinate of this value (x or y) leaves the cursor where it is.
constexpr int kMouseNoMove = 9999;

// Number of animation steps for a move by (dx, dy): none below 10 pixels on both axes, 8 below
// 20 pixels on both, otherwise 20.
int MouseMoveSteps(int dx, int dy);
// Absolute mouse-event coordinate (0..65535) of a pixel on an axis of `extent` pixels as the
// moves scale it: pixel * 65535 / divisor.
LONG MouseAbsolute(int pixel, int divisor);
// Puts the cursor on `target` and waits until the system reports it there (a jump followed at
// once by a press can otherwise land at the old position). True when it arrived.
bool SetCursorSettled(POINT target);
// Puts the cursor on the window's centre (or its top-left corner), animated in 20 steps or at once.
void MoveMouseToWindow(HWND window, bool centre, bool animate);

int RunMouseAction(int slot, int step);
