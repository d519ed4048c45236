// Parsing script text into the steps of a slot.
#pragma once
#include "script/Step.h"

// Parses script text and inserts its steps into the slot at `insertAt` (-1: append). Returns the
// number of steps parsed, 0 on failure.
int ParseScriptText(const char* text, int slot, int insertAt);
// The clean-up every loaded step gets (trimmed names, variable destinations with their '%').
void NormaliseStep(Step& step);
