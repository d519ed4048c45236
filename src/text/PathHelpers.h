// Path helpers (paths hold at most 259 characters; buffers are 260 bytes).
#pragma once

enum PathPart { kPathDrive = 1, kPathFolder = 2, kPathName = 4, kPathExtension = 8, kPathFolderOfPattern = 0x100 };

bool PathExists(const char* path);
void CleanPath(char* path);
bool IsFolder(const char* path, const char* base);
// `out` holds 260 bytes.
void GetPathPart(const char* path, char* out, int flags);
