// Conditions (category 14 "IF"): block IF / ELSE IF / ELSE / END IF, Quick IF checkpoints and
// the condition tests behind them.
#pragma once
#include "run/StepStructure.h"

// The category handler itself is declared in run/Dispatch.h (RunIfAction).

// 1 when a condition text such as "%a > 3 && %b = x" holds, else 0.
int EvaluateCondition(const char* text);
// Closes the IF blocks that steps `first`..`last` (inclusive) open or close: used when a jump
// leaves blocks.
void CloseIfBlocks(int slot, int first, int last);
