// Registry and INI actions of category 12 ("Read/Write/Copy/Delete Registry", "Read/Write/
// Delete INI Data"), reached through RunDataAction.
#pragma once

// Each takes a slot and a step index and returns 1 (success) or 0 (failure, reason in
// StepErrorText).
int RunRegistryAction(int slot, int step);
int RunIniAction(int slot, int step);
// For a registry path whose first part looks like a root key that is none (NamesUnknownRoot):
// puts the reason into StepErrorText and returns 0.
int FailUnknownRoot(const char* path);

// The registry data type that "Write Registry" uses for `data` with `options`: the automatic
// choice (empty options or "Zavik") takes REG_DWORD for texts made only of digits and '-'.
unsigned long RegistryWriteType(const char* options, const char* data);
