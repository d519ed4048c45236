// The packer's promise: every stream it writes, with any window size, decodes to its input
// exactly. The first byte chooses the window size, the rest is the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/PackedFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as plain data: packed with the window size its first byte chooses, then unpacked.
    if (size > 0 && size <= 4096) {
        std::vector<uint8_t> packed = EncodePacked(data + 1, size - 1, data[0]);
        std::vector<uint8_t> back(size - 1 + kUnpackSpare, 0);
        size_t n = DecodePacked(packed.data(), packed.size(), back.data(), back.size());
        if (n != size - 1 || memcmp(back.data(), data + 1, size - 1) != 0) abort();
    }
    return 0;
}
