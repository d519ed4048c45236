// Program entry of the runner.
#include <windows.h>
#include "startup/Startup.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunnerMain(instance, GetCommandLineA()); }
