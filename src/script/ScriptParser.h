// Parsing script text into the steps of a slot.
#pragma once
#include "script/Step.h"

// Parses script text and inserts its steps into the slot at `insertAt` (-1: append). Returns the
// number of steps parsed, 0 on failure.
int ParseScriptText(const char* text, int slot, int insertAt);
// The clean-up every loaded step gets (trimmed names, variable destinations with their '%').
void NormaliseStep(Step& step);
// The old action names the loader renames (some are matched as parts of a name), and the
// built-in text, number and date functions that are not catalog lines; null past the end.
const char* OldActionName(int index);
const char* BuiltInFunctionName(int index);
