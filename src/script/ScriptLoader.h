// The script loader: script files (text, packed runner files, trailer form) into script slots.
#pragma once
#include "script/ParserHooks.h"
#include "script/ScriptParser.h"
#include "script/ScriptText.h"
#include "script/Step.h"

// Loads `fileName` into `slot` (-1: the first free slot). Returns the step count + 1 (1 for a
// file without steps), 0 on failure after a task-modal message box.
int LoadScriptFile(const char* fileName, int slot);
