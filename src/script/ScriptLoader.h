// The script loader: script files (text, packed runner files, trailer form) into script slots.
#pragma once
#include "script/ParserHooks.h"
#include "script/ScriptParser.h"
#include "script/ScriptText.h"
#include "script/Step.h"

// Loads `fileName` into `slot` (-1: the first free slot). Returns the step count + 1 (1 for a
// file without steps), 0 on failure after a task-modal message box.
int LoadScriptFile(const char* fileName, int slot);

// Loads the script text of the file `fileName` already read into `text` (`size` bytes in a
// buffer from ResizeBuffer with at least 256 bytes to spare, which this call takes over and
// frees) into `slot` (0..kSlotCount-1), as LoadScriptFile does after reading: for a reader that
// looks at the file's text itself before the loader parses it (the script checker).
int LoadScriptBuffer(const char* fileName, char* text, int size, int slot);
