// Decoder and encoder of the packed format.
//
// Stream layout: bytes 0-3 the unpacked length (little-endian), byte 4 the window size in KB,
// then a bit stream read least significant bit first. Tokens:
//   0 + 8 bits                  literal byte
//   1 + B bits F + 4 bits n      n + M bytes copied from history position F (F != W - 1)
//   1 + B bits (W - 1) + 32 bits  run fill: low 24 bits count, high 8 bits byte
// The history window holds the W most recently produced bytes (initially zeros), position W - 1
// being the newest. Literals and matches enter it; run fills do not.
#include "script/PackedFormat.h"

#include <algorithm>
#include <cstring>

PackedParams PackedParamsFor(uint8_t sizeByte) {
    PackedParams p;
    p.window = (sizeByte ? sizeByte : 1) * 1024u;
    uint32_t low = (p.window - 1) & 0xFFFFu;
    p.bits = 0;
    for (; low; low &= low - 1) p.bits++;
    p.minMatch = p.window >= 4096 ? 3 : 2;
    return p;
}

uint32_t PackedDeclaredLength(const uint8_t* packed, size_t packedLength) {
    if (!packed || packedLength < kPackedHeaderSize) return 0;
    return packed[0] | (uint32_t)packed[1] << 8 | (uint32_t)packed[2] << 16 | (uint32_t)packed[3] << 24;
}

namespace {

// LSB-first bit reader; bits past the end of the input read as zero.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length, size_t startBit) : data_(data), length_(length), pos_(startBit) {}
    bool AtEnd() const { return (pos_ >> 3) >= length_; }
    uint32_t Read(unsigned count) {  // count <= 32
        size_t byte = pos_ >> 3;
        uint64_t acc = 0;
        for (unsigned i = 0; i < 5; i++) {
            if (byte + i < length_) acc |= (uint64_t)data_[byte + i] << (8 * i);
        }
        acc >>= (pos_ & 7);
        pos_ += count;
        return count >= 32 ? (uint32_t)acc : (uint32_t)(acc & ((1ull << count) - 1));
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_;
};

// LSB-first bit writer.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Write(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; i++) {
            if (used_ == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() |= (uint8_t)(1u << used_);
            used_ = (used_ + 1) & 7;
        }
    }

private:
    std::vector<uint8_t>& out_;
    unsigned used_ = 0;
};

}  // namespace

size_t DecodePacked(const uint8_t* packed, size_t packedLength, uint8_t* out, size_t capacity) {
    uint32_t declared = PackedDeclaredLength(packed, packedLength);
    if (!declared || !out || !capacity) return 0;
    PackedParams p = PackedParamsFor(packed[4]);
    const uint32_t W = p.window;

    // The window as a ring: position k lives at ring[(head + k) % W]. Positions past the newest
    // byte (a corrupt match running off the window's end) read as zero.
    std::vector<uint8_t> ring(W, 0);
    size_t head = 0;
    auto push = [&](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; i++) {
            ring[head] = bytes[i];
            if (++head == W) head = 0;
        }
    };

    BitReader in(packed, packedLength, kPackedHeaderSize * 8);
    size_t produced = 0;
    while (!in.AtEnd() && produced < declared && produced < capacity) {
        if (in.Read(1) == 0) {
            uint8_t b = (uint8_t)in.Read(8);
            out[produced++] = b;
            push(&b, 1);
            continue;
        }
        uint32_t f = in.Read(p.bits);
        if (f == W - 1) {
            uint32_t g = in.Read(32);
            size_t count = std::min<size_t>(g & 0xFFFFFFu, capacity - produced);
            memset(out + produced, (int)(g >> 24), count);
            produced += count;
            continue;
        }
        uint32_t length = std::min<uint32_t>(in.Read(4) + p.minMatch, p.minMatch + 15);
        uint8_t copy[32];
        for (uint32_t i = 0; i < length; i++) {
            size_t pos = (size_t)f + i;
            copy[i] = pos < W ? ring[(head + pos) % W] : 0;
        }
        size_t n = std::min<size_t>(length, capacity - produced);
        memcpy(out + produced, copy, n);
        produced += n;
        push(copy, length);
    }
    return produced;
}

std::vector<uint8_t> EncodePacked(const uint8_t* data, size_t length, uint8_t sizeByte) {
    if (!sizeByte) sizeByte = 1;
    PackedParams p = PackedParamsFor(sizeByte);
    const size_t W = p.window;
    const unsigned M = p.minMatch;
    const size_t maxLength = M + 15;
    // Largest offset the B-bit field can carry without being the run-fill marker.
    const size_t fieldMax = p.bits >= 32 ? 0xFFFFFFFFu : ((size_t)1 << p.bits) - 1;
    const size_t maxF = std::min(W - 2, fieldMax);
    const bool canFill = W - 1 <= fieldMax;

    std::vector<uint8_t> out(kPackedHeaderSize);
    out[0] = (uint8_t)length;
    out[1] = (uint8_t)(length >> 8);
    out[2] = (uint8_t)(length >> 16);
    out[3] = (uint8_t)(length >> 24);
    out[4] = sizeByte;
    out.reserve(kPackedHeaderSize + length / 2 + 16);
    BitWriter bits(out);

    // The history stream: W initial zeros, then every byte that entered the window. A match
    // source is a run [s, s + L) of it with h - W <= s, s + L <= h and s - (h - W) <= maxF.
    // Of the initial zeros only the newest few thousand are kept and indexed (older ones are
    // reachable only by a match at the very start), so stream position g is hist[g - base].
    const size_t kept = std::min<size_t>(W, 4096);
    const size_t base = W - kept;
    std::vector<uint8_t> hist(kept, 0);
    hist.reserve(kept + length);
    const size_t kHashSize = 1 << 16;
    std::vector<int32_t> headOf(kHashSize, -1);
    std::vector<int32_t> prev;  // by hist index
    prev.reserve(kept + length);
    size_t indexed = 0;  // hist indices below this are in the hash chains
    auto hashAt = [&](size_t k) -> size_t {
        if (M == 2) return hist[k] | (size_t)hist[k + 1] << 8;
        return ((size_t)hist[k] * 2654435761u ^ (size_t)hist[k + 1] << 8 ^ (size_t)hist[k + 2] << 13) & (kHashSize - 1);
    };
    auto indexUpTo = [&](size_t end) {
        for (; indexed + M <= end; indexed++) {
            size_t k = hashAt(indexed);
            prev.push_back(headOf[k]);
            headOf[k] = (int32_t)indexed;
        }
    };

    const int kChainDepth = 96;
    size_t i = 0;
    while (i < length) {
        // Long runs of one byte go out as run fills when the window size allows them.
        size_t run = 1;
        if (canFill)
            while (i + run < length && data[i + run] == data[i] && run < 0xFFFFFFu) run++;
        if (run >= 40) {
            bits.Write(1, 1);
            bits.Write((uint32_t)(W - 1), p.bits);
            bits.Write((uint32_t)run | (uint32_t)data[i] << 24, 32);
            i += run;
            continue;
        }

        size_t end = hist.size();
        size_t h = base + end;  // stream length so far
        indexUpTo(end);
        size_t bestLength = 0, bestStart = 0;
        if (i + M <= length) {
            size_t want = std::min(maxLength, length - i);
            size_t lowest = h - W;
            size_t highest = lowest + maxF;
            // Hash of the upcoming bytes, computed the same way as for history positions.
            uint8_t probe[3] = {data[i], data[i + 1], M == 3 ? data[i + 2] : (uint8_t)0};
            size_t k = M == 2 ? (probe[0] | (size_t)probe[1] << 8)
                              : (((size_t)probe[0] * 2654435761u ^ (size_t)probe[1] << 8 ^ (size_t)probe[2] << 13) &
                                 (kHashSize - 1));
            int depth = 0;
            for (int32_t at = headOf[k]; at >= 0 && depth < kChainDepth; at = prev[at], depth++) {
                size_t s = base + (size_t)at;
                if (s < lowest) break;
                if (s > highest) continue;
                size_t limit = std::min(want, h - s);
                size_t n = 0;
                while (n < limit && hist[at + n] == data[i + n]) n++;
                if (n > bestLength) {
                    bestLength = n;
                    bestStart = s;
                    if (n == want) break;
                }
            }
        }
        if (bestLength >= M && bestLength * 9 > 1 + p.bits + 4) {
            bits.Write(1, 1);
            bits.Write((uint32_t)(bestStart - (h - W)), p.bits);
            bits.Write((uint32_t)(bestLength - M), 4);
            hist.insert(hist.end(), data + i, data + i + bestLength);
            i += bestLength;
        } else {
            bits.Write(0, 1);
            bits.Write(data[i], 8);
            hist.push_back(data[i]);
            i++;
        }
    }
    return out;
}

std::vector<uint8_t> EncodePackedBest(const uint8_t* data, size_t length) {
    static const uint8_t kSizes[] = {4, 16, 64};
    std::vector<uint8_t> best;
    for (uint8_t size : kSizes) {
        std::vector<uint8_t> candidate = EncodePacked(data, length, size);
        if (best.empty() || candidate.size() < best.size()) best.swap(candidate);
    }
    return best;
}
