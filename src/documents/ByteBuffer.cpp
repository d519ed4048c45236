// The growing byte buffer of the document writers. Little-endian output whatever the host.
#include "documents/DocumentOutput.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Append does all the copying and grows the block through Reserve; the text, format and number
// methods only prepare bytes for it. A failure sets failed_, which Clear or Release resets.
ByteBuffer::~ByteBuffer() { free(data_); }

void ByteBuffer::Release() {
    free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    failed_ = false;
}

// A failed realloc leaves the old block and its contents intact, and failed_ untouched, so Append
// can retry with less.
bool ByteBuffer::Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    char* grown = (char*)realloc(data_, capacity);
    if (!grown) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
}

bool ByteBuffer::Append(const void* bytes, size_t count) {
    if (failed_) return false;
    // Subtracting cannot wrap because size_ never exceeds capacity_; size_ + count could.
    if (count > capacity_ - size_) {
        if (count > SIZE_MAX / 2 - size_) {
            failed_ = true;
            return false;
        }
        // Doubling keeps appending linear; the first block is big enough for small documents.
        size_t want = capacity_ ? capacity_ * 2 : 65536;
        // With 65536 bytes full and 200000 more coming, doubling gives only 131072, so 265536 is
        // requested.
        if (want < size_ + count) want = size_ + count;
        if (!Reserve(want) && !Reserve(size_ + count)) {
            failed_ = true;
            return false;
        }
    }
    // data_ may still be null when count is zero.
    if (count) memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

bool ByteBuffer::AppendText(const char* text) { return Append(text, strlen(text)); }

bool ByteBuffer::AppendFormat(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (n < 0) {
        failed_ = true;
        return false;
    }
    // n excludes the terminator, so 511 characters fit and 512 go to the heap.
    if ((size_t)n < sizeof(small)) return Append(small, (size_t)n);
    char* large = (char*)malloc((size_t)n + 1);
    if (!large) {
        failed_ = true;
        return false;
    }
    // The first pass used up args, so it must be restarted.
    va_start(args, format);
    vsnprintf(large, (size_t)n + 1, format, args);
    va_end(args);
    bool ok = Append(large, (size_t)n);
    free(large);
    return ok;
}

bool ByteBuffer::Put16(uint16_t value) {
    uint8_t b[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    return Append(b, 2);
}

bool ByteBuffer::Put32(uint32_t value) {
    uint8_t b[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
    return Append(b, 4);
}

// The low half goes first: 1.0 becomes 00 00 00 00 00 00 F0 3F.
bool ByteBuffer::PutDouble(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return Put32((uint32_t)bits) && Put32((uint32_t)(bits >> 32));
}
