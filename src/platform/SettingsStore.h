// Settings store: the single access layer to the registry. Path names take printf-style
// arguments; "*\\" stands for "HKEY_CURRENT_USER\\SOFTWARE\\Zavik"; a root prefix such as
// "HKEY_LOCAL_MACHINE\\" selects the root; values the registry refuses go to "FILE::" files.
#pragma once
#include <windows.h>
#include <cstdint>

enum RegistryOp { kRegExists = 1, kRegWrite = 2, kRegRead = 3, kRegDelete = 4 };

// User registry key from the INI file (empty = the product key itself).
extern char gUserRegistryKey[64];
// Type of the value last seen by RegistryAccess (op 1 and op 3).
extern DWORD gLastRegistryType;
// Values larger than this many bytes are treated as refused by the registry and go to their
// "FILE::" overflow file (0 = only what the registry itself refuses). For tests: some
// registries (Wine's among them) accept values of any size.
extern DWORD gRegistryValueLimit;
// Counts the writes and deletions made through the store (and the user variables' own direct
// writes), so that a cache of registry values can tell that this process changed something.
extern volatile LONG gSettingsWrites;

// op 1: (path) -> size or 0; op 2: (type, data, size, path) -> bytes written;
// op 3: (buffer, size, path) -> bytes read; op 4: (path) -> 1/0. Unused arguments are 0.
int RegistryAccess(int op, DWORD type, void* data, DWORD size, const char* pathFormat, ...);
int ReadSettingInt(const char* pathFormat, ...);
int ReadSettingText(char* buffer, int size, const char* pathFormat, ...);
// With `text` a REG_SZ, without (nullptr) a REG_DWORD of `number`.
int WriteSetting(const char* text, int number, const char* pathFormat, ...);
HKEY ParseRootKey(char* path);
// True when `path` begins with something that looks like a root key but is none that
// ParseRootKey knows: an abbreviation ("HKLM\", "HKCU\"), a misspelt or unsupported HKEY_
// name. Such a path would otherwise become a key of that name under HKEY_CURRENT_USER.
bool NamesUnknownRoot(const char* path);
// The root and the whole key path (trailing backslashes dropped) that a path names, taken as
// written (no printf formatting), with "*\\" expanded and the user key substituted as for
// RegistryAccess. Returns null when the path is empty or too long.
HKEY RegistryKeyPath(const char* path, char* keyPath, size_t size);
// `name` holds 259 bytes. Returns the value type (1 for a subkey or a value of type 0), 0 when
// there is no such item.
int EnumRegistryName(HKEY root, const char* keyPath, int index, char* name, bool subkeys);
int CountRegistryItems(bool subkeys, const char* pathFormat, ...);
int DeleteSubkeys(HKEY key);
int CopyRegistryKey(const char* sourcePath, const char* targetPath);
DWORD ReadRegistryDword(HKEY root, const char* keyPath, const char* valueName);
int WriteRegistryDword(HKEY root, const char* keyPath, const char* valueName, DWORD value);
