// Category 16 "System": the variable and setting actions (the handler, RunMiscAction, is declared
// in run/Dispatch.h); the operating-system name and the session end they use come from the
// platform layer.
#pragma once
#include "platform/SystemInfo.h"
