// Resources of the runner's program file: packed catalog and script, embedded package files.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kCatalogResourceId = 9001;
constexpr int kScriptResourceId = 9002;

// Finds RCDATA `resourceId` (any language) in `moduleFile` (null or empty: the runner's own
// file). With `buffer`: copies min(bufferSize, resource size) bytes and a zero byte after them
// (the buffer holds bufferSize + 1 bytes). With `targetFile`: writes the whole resource there,
// creating missing folders. Returns the resource size, 0 on failure with the system's reason in
// `errorText` (errorSize bytes) when given.
int LoadResourceData(const char* moduleFile, int resourceId, const char* targetFile, char* buffer, int bufferSize,
                     char* errorText = nullptr, int errorSize = 0);

// Decodes a packed buffer (a ResizeBuffer block, which it frees). `length` in: the packed length;
// out: the bytes produced. Returns a new zero-filled ResizeBuffer block of
// max(max(declared, produced) + 4096, 4096) bytes, or null (freeing nothing) when the buffer is
// missing, the length is 0 or memory runs out.
char* UnpackResource(char* packed, int* length);


// Repeat expansion of unit lists (image search colour lists). Frees `text`; returns a new 1 MB
// ResizeBuffer block and its length in `length`.
char* ExpandRepeats(char* text, int* length, int unitSize, char marker, int markerCount);

// The trailer form of a packed script: XOR with the two-byte build key, alternately. The same call
// scrambles and unscrambles.
void ScrambleTrailer(uint8_t* data, size_t length);
