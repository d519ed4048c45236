// The packed-resource decoder on any bytes: the output is never written past its capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/PackedFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Any bytes as a packed stream, into an output sized as the loader sizes it (capped).
    // A capacity below the declared length is the case that must cut the stream.
    uint32_t declared = PackedDeclaredLength(data, size);
    size_t capacity = (declared < (1u << 16) ? declared : (1u << 16)) + kUnpackSpare;
    static std::vector<uint8_t> out;
    out.assign(capacity, 0);
    size_t produced = DecodePacked(data, size, out.data(), capacity);
    if (produced > capacity) abort();

    return 0;
}
