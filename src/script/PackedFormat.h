// The packed format of catalog and script resources: a 5-byte header (unpacked length, window
// size in KB) and an LSB-first bit stream of literals, window matches and run fills.
// Pure logic: no Windows headers, so the packer's host build and the tests share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kPackedHeaderSize = 5;
constexpr size_t kUnpackSpare = 4096;

struct PackedParams {
    uint32_t window;    // W: history window in bytes
    uint32_t bits;      // B: offset width
    uint32_t minMatch;  // M
};

// W, B and M derived from the header's window size byte (0 means 1 KB).
PackedParams PackedParamsFor(uint8_t sizeByte);
// The unpacked length a packed buffer declares (0 when it is shorter than the header).
uint32_t PackedDeclaredLength(const uint8_t* packed, size_t packedLength);

// Decodes into `out` (capacity bytes, zero-filled by the caller). Decoding stops at the declared
// length, at the end of the input, or when the output is full (a corrupt stream is cut, never
// written past `capacity`). Returns the number of bytes produced.
size_t DecodePacked(const uint8_t* packed, size_t packedLength, uint8_t* out, size_t capacity);

// Encodes `data` with the given window size byte (1..255; 0 behaves as 1). Every stream it
// writes decodes to `data` exactly.
std::vector<uint8_t> EncodePacked(const uint8_t* data, size_t length, uint8_t sizeByte);
// Tries the usual window sizes and keeps the smallest stream.
std::vector<uint8_t> EncodePackedBest(const uint8_t* data, size_t length);
