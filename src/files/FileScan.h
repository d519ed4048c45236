// Pure helpers of the file actions that work on bytes already read: the block searcher, the
// line-break counter, the size-in-megabytes text and offset parsing.
// No Windows headers, so they build and can be tested on any host.
#pragma once
#include <cstddef>
#include <cstdint>

// Finds every occurrence (overlapping ones too) of a byte pattern in a stream fed block by block.
// Blocks are searched with a Horspool skip table. The caller keeps the last `Overlap()` bytes of
// a block in front of the next one so that occurrences across a block boundary are found once.
class BlockSearcher {
public:
    BlockSearcher(const char* pattern, size_t length);
    size_t Overlap() const { return length_ ? length_ - 1 : 0; }
    // Searches `block` for occurrences that start at `from` or later and end inside the block.
    // Counts them until `wanted` is reached: then returns 1 and sets `*offset` to the position in
    // the block; otherwise returns 0. `*count` carries the count across calls.
    int Scan(const char* block, size_t blockLength, size_t from, uint64_t wanted, uint64_t* count,
             size_t* offset) const;

private:
    const unsigned char* pattern_;
    size_t length_;
    size_t skip_[256];
};

// Counts line breaks: CR LF is one break, any other CR or LF is one; carries a CR at the end of
// one block over to the next.
class LineBreakCounter {
public:
    void Feed(const char* block, size_t length);
    uint64_t Breaks() const { return breaks_; }

private:
    uint64_t breaks_ = 0;
    bool lastWasCr_ = false;
};

// File size as megabytes text: two decimals for small sizes, one for larger ones, no trailing
// zeros ("0.01" for 1..10,485 bytes, "1.9" for 2,000,000 bytes, whole megabytes from 4 GiB on).
void MegabytesText(uint64_t size, char* out, size_t outSize);

// Reads a position or size field: a text of only digits longer than nine characters is a 64-bit
// number (`*is64` set); anything else is read as a 32-bit integer by the text toolkit's rule.
int64_t ParseFilePosition(const char* text, bool allow64, bool* is64);

// Removes tabs, CR, LF, blanks and commas (so "1,000" reads as 1000).
void StripNumberText(char* text);
