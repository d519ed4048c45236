// Finding, counting, listing and ending processes by name or id.
#pragma once
#include <windows.h>
#include <cstddef>

enum ProcessMode { kProcessFind = 1, kProcessTerminate = 2, kProcessCount = 3 };
enum ProcessMethod { kProcessStatus = 1, kProcessToolHelp = 2 };

// `target`: a process name (a path is reduced to its file name) or a decimal id; may be empty
// when only a list is wanted. Mode 1 returns the id of the first match (and its first top-level
// window in `window` when matched by name), mode 2 terminates matches and returns their count,
// mode 3 returns the number of processes. `list` (when given) receives "name|id\n" per process.
// 0 when nothing matched.
int FindProcess(const char* target, int mode, char* list, size_t listSize, HWND* window, int method);
// Enables SeDebugPrivilege for the runner's own token; 1 when the privilege could be looked up.
int EnableDebugPrivilege();
// The first top-level window (in Z-order) whose process or thread id is `id`; its parent when it
// has one. None when the process shows no window.
HWND FirstWindowOfProcess(DWORD id);
