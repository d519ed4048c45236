// Small data routines shared by the data actions, waits and writers: date arithmetic in fixed
// units, random integers, CRC-32, 64-bit number text, list sorting, counting, padding, title
// case, colour texts and the two key ciphers of Encrypt/Decrypt Text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <windows.h>

// Units of DateDifference and AddToDate.
enum DateUnit {
    kUnitMillisecond = 0,
    kUnitSecond = 1,
    kUnitMinute = 2,
    kUnitHour = 3,
    kUnitDay = 4,
    kUnitMonth = 5,
    kUnitYear = 6,
};

// Negative unit: -1, 0 or 1 as `first` is earlier, equal or later. Otherwise the number of unit
// boundaries from `first` to `second` (negative when `second` is earlier).
int DateDifference(const SYSTEMTIME *first, const SYSTEMTIME *second, int unit);
// `count` units added to `date` into `result`; 0 (result untouched) for a unit below 1 or a
// missing or invalid date.
int AddToDate(const SYSTEMTIME *date, SYSTEMTIME *result, int unit, int count);

// Integer between low and high (either order), both included.
int RandomInRange(int low, int high);

// Standard reflected CRC-32; pass the previous result to continue over further blocks.
uint32_t Crc32(const void *bytes, size_t length, uint32_t previous = 0);
// Leading white space, optional sign, decimal digits; saturates instead of overflowing.
int64_t ParseInt64(const char *text);

// Sort orders of the list sorts.
enum SortOrder { kSortAscending = 0, kSortDescending = 1, kSortShortFirst = 2, kSortLongFirst = 3 };
// Sorts the items of `*text` (a ResizeBuffer block, grown when the line-break flag needs room)
// separated by `delimiter`; returns the item count, 0 when the delimiter does not occur or
// the buffer cannot grow (the text is then unchanged).
int SortDelimitedList(int order, char **text, const char *delimiter, bool lineBreaks);
int SortTextArray(int order, char **texts, int count);
void SortFixedRecords(bool descending, void *buffer, int count, int recordSize);

int CountMatches(const char *buffer, int length, const char *pattern, int patternLength, bool caseSensitive);
// Fills `text` (a buffer of `size` bytes) with `fill` up to `width` characters, on the left for
// side 1, else on the right.
void PadToWidth(char *text, size_t size, const char *fill, int width, int side);
void TitleCaseWords(char *text);

// Colour values with red in the low byte.
uint32_t TextToColor(const char *text);
size_t ColorToText(uint32_t color, char *out, size_t size, bool named);

// Shifts the bytes of `text` inside [low, high] by the key's characters (decode shifts back).
void RangeShiftCipher(char *text, const char *key, bool decode, int low, int high);
// Exclusive or with the key; a length of 0 or below means the text length.
void XorWithKey(char *bytes, int length, const char *key);
