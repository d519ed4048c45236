// The yardstick of start-up figures: a Windows program built like the runner (GUI subsystem,
// statically linked) that only starts and exits.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
