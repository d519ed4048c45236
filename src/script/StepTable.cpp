// Packed steps and the records made from them on first use.
//
// A packed step is a run list of the record's non-zero bytes, with its two text pointers taken
// out, followed by the two texts:
//   runs:  { varint zeros skipped, varint length (> 0), bytes }..., then varint 0, varint 0
//   texts: text then comment, each varint buffer size (0: no text), varint bytes kept, bytes
// A text keeps its bytes up to its last non-zero one, so a record made from it holds exactly
// what the loader left in it, in a buffer of the same size.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "script/Step.h"
#include "text/TextToolkit.h"

struct StepTable::Block {
    Block* next;
    size_t size;
    size_t used;
    uint8_t* Data() { return (uint8_t*)(this + 1); }
};

namespace {

constexpr size_t kBlockSize = 1024 * 1024 - 64;
// Zero gaps shorter than this stay inside a run: a run costs two varints.
constexpr size_t kShortestGap = 4;
// Runs are apart by kShortestGap zeros at least, so a record never packs to more than this.
constexpr size_t kLongestRuns = sizeof(Step) + (sizeof(Step) / (kShortestGap + 1) + 2) * 4 + 2;

// A record handed out when a step that is not held is asked for (never written back).
Step gNoStep;

Step& NoStep() {
    memset(&gNoStep, 0, sizeof(gNoStep));
    return gNoStep;
}

// Whether the 64 bytes at `bytes` are all zero.
inline bool AllZero64(const uint8_t* bytes) {
    uint64_t words[8];
    memcpy(words, bytes, sizeof(words));
    return !(words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7]);
}

// Whether two blocks of `size` bytes are equal, compared 32 bytes at a time (a record is nearly
// 4 KB, compared once for every step a run leaves).
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        uint64_t x[4], y[4];
        memcpy(x, a + i, sizeof(x));
        memcpy(y, b + i, sizeof(y));
        if ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) return false;
    }
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t x, y;
        memcpy(&x, a + i, sizeof(x));
        memcpy(&y, b + i, sizeof(y));
        if (x != y) return false;
    }
    for (; i < size; i++)
        if (a[i] != b[i]) return false;
    return true;
}

size_t PutVarint(uint8_t* out, size_t value) {
    size_t n = 0;
    while (value >= 0x80) {
        out[n++] = (uint8_t)(value | 0x80);
        value >>= 7;
    }
    out[n++] = (uint8_t)value;
    return n;
}

size_t GetVarint(const uint8_t*& in) {
    size_t value = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b = *in++;
        value |= (size_t)(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
}

size_t VarintSize(size_t value) {
    size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        n++;
    }
    return n;
}

// The run list of a record's bytes into `out` (kLongestRuns bytes); returns its length.
size_t PackRuns(const uint8_t* bytes, size_t size, uint8_t* out) {
    size_t w = 0, i = 0, end = 0;
    for (;;) {
        // Long stretches of zeros (most of a record) are skipped 64 bytes, then a word, at a time.
        while (i + 64 <= size && AllZero64(bytes + i)) i += 64;
        while (i + sizeof(uint64_t) <= size) {
            uint64_t word;
            memcpy(&word, bytes + i, sizeof(word));
            if (word) break;
            i += sizeof(word);
        }
        while (i < size && !bytes[i]) i++;
        if (i == size) break;
        size_t start = i;
        while (i < size) {
            if (bytes[i]) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < size && !bytes[j] && j - i < kShortestGap) j++;
            if (j == size || j - i >= kShortestGap) break;
            i = j;
        }
        w += PutVarint(out + w, start - end);
        w += PutVarint(out + w, i - start);
        memcpy(out + w, bytes + start, i - start);
        w += i - start;
        end = i;
    }
    w += PutVarint(out + w, 0);
    w += PutVarint(out + w, 0);
    return w;
}

// Bytes of a text buffer worth keeping: up to its last non-zero byte.
size_t KeptBytes(const char* text) {
    if (!text) return 0;
    size_t n = BufferSize(text);
    while (n && !text[n - 1]) n--;
    return n;
}

size_t PackedTextSize(const char* text, size_t kept) {
    if (!text) return 1;
    return VarintSize(BufferSize(text)) + VarintSize(kept) + kept;
}

size_t PackText(const char* text, size_t kept, uint8_t* out) {
    if (!text) return PutVarint(out, 0);
    size_t w = PutVarint(out, BufferSize(text));
    w += PutVarint(out + w, kept);
    memcpy(out + w, text, kept);
    return w + kept;
}

// Makes a text buffer from its packed form; false when out of memory.
bool UnpackText(const uint8_t*& in, char** text) {
    size_t size = GetVarint(in);
    if (!size) {
        *text = nullptr;
        return true;
    }
    size_t kept = GetVarint(in);
    *text = AllocText(size);
    if (*text) memcpy(*text, in, kept);
    in += kept;
    return *text != nullptr;
}

// Writes the runs of a packed step into the record bytes `bytes` (zeroed by the caller); returns
// where the texts begin.
const uint8_t* UnpackRuns(const uint8_t* in, uint8_t* bytes) {
    size_t at = 0;
    for (;;) {
        size_t skip = GetVarint(in), length = GetVarint(in);
        if (!length) return in;
        at += skip;
        memcpy(bytes + at, in, length);
        in += length;
        at += length;
    }
}

// True when `text` holds exactly the packed text at `in` (buffer size and bytes); moves `in`
// past it.
bool SameText(const uint8_t*& in, const char* text) {
    size_t size = GetVarint(in);
    if (!size) return !text;
    size_t kept = GetVarint(in);
    const uint8_t* bytes = in;
    in += kept;
    if (!text || BufferSize(text) != size || memcmp(text, bytes, kept) != 0) return false;
    for (size_t i = kept; i < size; i++)
        if (text[i]) return false;
    return true;
}

void FreeRecord(Step* record) {
    FreeBuffer(record->text);
    FreeBuffer(record->comment);
    free(record);
}

}  // namespace

bool StepTable::Reserve(int count) {
    if (plain_) return false;
    if (count <= capacity_) return true;
    Step** records = (Step**)realloc(records_, (size_t)count * sizeof(*records_));
    if (!records) return false;
    records_ = records;
    memset(records_ + capacity_, 0, (size_t)(count - capacity_) * sizeof(*records_));
    const uint8_t** packed = (const uint8_t**)realloc(packed_, (size_t)count * sizeof(*packed_));
    if (!packed) return false;
    packed_ = packed;
    memset(packed_ + capacity_, 0, (size_t)(count - capacity_) * sizeof(*packed_));
    RunMark* marks = (RunMark*)realloc(marks_, (size_t)count * sizeof(*marks_));
    if (!marks) return false;
    marks_ = marks;
    memset(marks_ + capacity_, 0, (size_t)(count - capacity_) * sizeof(*marks_));
    capacity_ = count;
    return true;
}

uint8_t* StepTable::Allocate(size_t size) {
    if (blocks_ && blocks_->size - blocks_->used >= size) {
        uint8_t* at = blocks_->Data() + blocks_->used;
        blocks_->used += size;
        return at;
    }
    // A large step gets a block of its own behind the current one, which stays open.
    bool own = size > kBlockSize / 4;
    size_t blockSize = own ? size : kBlockSize;
    Block* block = (Block*)malloc(sizeof(Block) + blockSize);
    if (!block) return nullptr;
    block->size = blockSize;
    block->used = size;
    if (own && blocks_) {
        block->next = blocks_->next;
        blocks_->next = block;
    } else {
        block->next = blocks_;
        blocks_ = block;
    }
    return block->Data();
}

bool StepTable::Append(const Step& step) {
    if (plain_ || (count_ >= capacity_ && !Reserve(count_ + 1))) return false;
    Step bare;
    memcpy(&bare, &step, sizeof(bare));
    bare.text = bare.comment = nullptr;
    uint8_t runs[kLongestRuns];
    size_t runsSize = PackRuns((const uint8_t*)&bare, sizeof(bare), runs);
    size_t textKept = KeptBytes(step.text), commentKept = KeptBytes(step.comment);
    size_t size = runsSize + PackedTextSize(step.text, textKept) + PackedTextSize(step.comment, commentKept);
    uint8_t* out = Allocate(size);
    if (!out) return false;
    memcpy(out, runs, runsSize);
    size_t w = runsSize;
    w += PackText(step.text, textKept, out + w);
    PackText(step.comment, commentKept, out + w);
    records_[count_] = nullptr;
    packed_[count_] = out;
    marks_[count_] = RunMark();
    count_++;
    return true;
}

namespace {

// Fills the zeroed `record` from its packed form; false when out of memory.
bool UnpackRecord(const uint8_t* in, Step* record) {
    in = UnpackRuns(in, (uint8_t*)record);
    char *text = nullptr, *comment = nullptr;
    if (!UnpackText(in, &text) || !UnpackText(in, &comment)) {
        FreeBuffer(text);
        return false;
    }
    record->text = text;
    record->comment = comment;
    return true;
}

}  // namespace

Step& StepTable::Unpack(int i) const {
    if (i < 0 || i >= count_ || !packed_[i]) return NoStep();
    Step* record = (Step*)calloc(1, sizeof(Step));
    if (!record) return NoStep();
    if (!UnpackRecord(packed_[i], record)) {
        free(record);
        return NoStep();
    }
    if (marks_[i].saved) {
        record->run_attempts = marks_[i].attempts;
        record->run_result = marks_[i].result;
    }
    Step* expected = nullptr;
    if (!__atomic_compare_exchange_n(&records_[i], &expected, record, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        // Another thread made this record first.
        FreeRecord(record);
        return *expected;
    }
    return *record;
}

namespace {

// Copies a packed text into `out` (cut to `size` bytes with its terminator); null when the step
// has none.
char* PeekText(const uint8_t*& in, char* out, size_t size) {
    size_t bufferSize = GetVarint(in);
    if (!bufferSize) return nullptr;
    size_t kept = GetVarint(in);
    size_t n = kept < size ? kept : size - 1;
    memcpy(out, in, n);
    out[n] = 0;
    in += kept;
    return out;
}

}  // namespace

const Step& StepTable::Peek(int i, Step& scratch, char* texts, size_t textsSize) const {
    if (plain_) return plain_[i];
    if (i < 0 || i >= count_) return NoStep();
    Step* record = __atomic_load_n(&records_[i], __ATOMIC_ACQUIRE);
    if (record) return *record;
    memset(&scratch, 0, sizeof(scratch));
    if (!packed_[i] || textsSize < 2) return scratch;
    const uint8_t* in = UnpackRuns(packed_[i], (uint8_t*)&scratch);
    // A step whose record was let go reads with the run state it had.
    if (marks_[i].saved) {
        scratch.run_attempts = marks_[i].attempts;
        scratch.run_result = marks_[i].result;
    }
    size_t half = textsSize / 2;
    scratch.text = PeekText(in, texts, half);
    scratch.comment = PeekText(in, texts + half, half);
    return scratch;
}

const Step& StepTable::PeekHead(int i, Step& scratch, char* text, size_t textSize, bool* textCut) const {
    if (textCut) *textCut = false;
    if (plain_) return plain_[i];
    if (i < 0 || i >= count_) return NoStep();
    Step* record = __atomic_load_n(&records_[i], __ATOMIC_ACQUIRE);
    if (record) return *record;
    memset(&scratch, 0, kHeadBytes);
    scratch.text = scratch.comment = nullptr;
    if (!packed_[i]) return scratch;
    // The runs are walked to their end (the texts follow them); only the head is written.
    const uint8_t* in = packed_[i];
    uint8_t* bytes = (uint8_t*)&scratch;
    for (size_t at = 0;;) {
        size_t skip = GetVarint(in), length = GetVarint(in);
        if (!length) break;
        at += skip;
        if (at < kHeadBytes) memcpy(bytes + at, in, std::min(length, kHeadBytes - at));
        in += length;
        at += length;
    }
    scratch.text = scratch.comment = nullptr;
    if (text && textSize >= 2 && GetVarint(in)) {
        size_t kept = GetVarint(in);
        size_t n = kept < textSize ? kept : textSize - 1;
        memcpy(text, in, n);
        text[n] = 0;
        scratch.text = text;
        // Cut when the text goes on beyond the copy: no terminator in it, and the next byte kept
        // is not one.
        if (textCut && n < kept && in[n] && !memchr(text, 0, n)) *textCut = true;
    }
    return scratch;
}

const Step& StepTable::Read(int i, StepScratch& scratch) const {
    if (plain_) return plain_[i];
    if (i < 0 || i >= count_) return NoStep();
    Step* record = __atomic_load_n(&records_[i], __ATOMIC_ACQUIRE);
    if (record) return *record;
    Step& out = scratch.step;
    uint8_t* bytes = (uint8_t*)&out;
    for (size_t k = 0; k + 1 < scratch.written.size(); k += 2) memset(bytes + scratch.written[k], 0, scratch.written[k + 1]);
    scratch.written.clear();
    out.text = out.comment = nullptr;
    if (!packed_[i]) return out;
    const uint8_t* in = packed_[i];
    for (size_t at = 0;;) {
        size_t skip = GetVarint(in), length = GetVarint(in);
        if (!length) break;
        at += skip;
        memcpy(bytes + at, in, length);
        scratch.written.push_back((uint32_t)at);
        scratch.written.push_back((uint32_t)length);
        in += length;
        at += length;
    }
    if (marks_[i].saved) {
        out.run_attempts = marks_[i].attempts;
        out.run_result = marks_[i].result;
        scratch.written.push_back((uint32_t)offsetof(Step, run_attempts));
        scratch.written.push_back((uint32_t)sizeof(out.run_attempts));
        scratch.written.push_back((uint32_t)offsetof(Step, run_result));
        scratch.written.push_back((uint32_t)sizeof(out.run_result));
    }
    // Both texts, each with its terminator, one after the other in `texts`.
    const uint8_t* parts[2] = {};
    size_t kept[2] = {}, total = 0;
    for (int t = 0; t < 2; t++) {
        if (!GetVarint(in)) continue;
        kept[t] = GetVarint(in);
        parts[t] = in;
        in += kept[t];
        total += kept[t] + 1;
    }
    if (scratch.texts.size() < total) scratch.texts.resize(total);
    char* at = scratch.texts.data();
    char** texts[2] = {&out.text, &out.comment};
    for (int t = 0; t < 2; t++) {
        if (!parts[t]) continue;
        memcpy(at, parts[t], kept[t]);
        at[kept[t]] = 0;
        *texts[t] = at;
        at += kept[t] + 1;
    }
    return out;
}

void StepTable::Rotate(int first, int middle, int last) {
    if (plain_ || first < 0 || first > middle || middle > last || last > count_) return;
    std::rotate(records_ + first, records_ + middle, records_ + last);
    std::rotate(packed_ + first, packed_ + middle, packed_ + last);
    std::rotate(marks_ + first, marks_ + middle, marks_ + last);
}

void StepTable::Release(int i) {
    if (plain_ || i < 0 || i >= count_ || !records_[i] || !packed_[i]) return;
    Step* record = records_[i];
    // The packed step as a record, with the run state and texts of the record in it: any other
    // difference is a change that only the record holds.
    Step packed;
    memset(&packed, 0, sizeof(packed));
    const uint8_t* in = UnpackRuns(packed_[i], (uint8_t*)&packed);
    packed.run_attempts = record->run_attempts;
    packed.run_result = record->run_result;
    packed.text = record->text;
    packed.comment = record->comment;
    if (!SameBytes((const uint8_t*)&packed, (const uint8_t*)record, sizeof(packed))) return;
    if (!SameText(in, record->text) || !SameText(in, record->comment)) return;
    marks_[i].attempts = record->run_attempts;
    marks_[i].result = record->run_result;
    marks_[i].saved = 1;
    __atomic_store_n(&records_[i], nullptr, __ATOMIC_RELEASE);
    FreeRecord(record);
}

void StepTable::ResetRunState(int stepCount) {
    for (int i = 0; i < stepCount; i++) {
        if (Step* record = plain_ ? &plain_[i] : i < count_ ? records_[i] : nullptr) {
            record->run_attempts = 0;
            record->run_result = kResultNone;
        }
        if (!plain_ && i < count_ && marks_[i].saved) marks_[i] = RunMark{0, kResultNone, 1};
    }
}

void StepTable::Free() {
    if (!plain_) {
        for (int i = 0; i < count_; i++)
            if (records_[i]) FreeRecord(records_[i]);
        while (blocks_) {
            Block* next = blocks_->next;
            free(blocks_);
            blocks_ = next;
        }
        free(records_);
        free(packed_);
        free(marks_);
    }
    plain_ = nullptr;
    records_ = nullptr;
    packed_ = nullptr;
    marks_ = nullptr;
    count_ = capacity_ = 0;
    blocks_ = nullptr;
}

ScriptSlot gSlots[kSlotCount];

void FreeSlot(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    ScriptSlot& s = gSlots[slot];
    s.steps.Free();
    memset(&s, 0, sizeof(s));
}
