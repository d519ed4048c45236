// Embedded package files of a step.
#pragma once

// Mode 1: writes the step's embedded package file number `index` (0..7) to a new temporary file
// named after the incoming path and returns that path in `path` (260 bytes). Mode 2: deletes the
// file named by `path`.
void ExtractEmbeddedFile(int slot, int step, char* path, int mode, int index);
