// The text operations of the data actions as plain functions of their operands: no step
// records, no registry and no windows, so they can be tested and fuzzed on their own. Texts
// that may hold zero bytes travel as std::string with their byte count.
#pragma once
#include <string>

// "Binary Data": "Len" gives the byte count; "Convert" with "{\" writes bytes outside 32..126
// as "{\XX}", with "HEX" every byte as two hexadecimal digits, with "ASCII" keeps only tab,
// line feed, carriage return and 32..127. Anything else gives the subject unchanged.
std::string BinaryDataText(const std::string& subject, const char* options);

// "Find": the 1-based position of `pattern` at or after `start` (below 1 means 1) that begins
// before `end` (below 1 or below the start: the subject's end), or 0. `binary` compares bytes
// (zero bytes included), otherwise the texts up to their first zero byte.
size_t FindPosition(const std::string& subject, const std::string& pattern, int start, int end, bool binary,
                    bool caseSensitive);

// "Get Sub String": piece `n` (1-based, below 1 means 1) between the separators; empty when
// there is no such piece.
std::string SubStringPiece(const char* subject, const char* separator, int n, bool caseSensitive, bool quoteAware);

// "Mid String": at most `count` characters from the 1-based `start` (below 1 means 1; beyond
// the end gives an empty text; a negative count means none).
std::string MidText(const char* subject, int start, int count);

// "Chop": the TrimText mode that the options choose, and the chopped text.
int ChopMode(const char* options);
std::string ChopText(const char* subject, const char* pattern, const char* options);

// "Insert": `piece` inserted before the 1-based `position` (below 1 means 1); a position
// beyond the end pads with blanks.
std::string InsertAt(const char* subject, int position, const char* piece);

// "Replace": every (or with `firstOnly` the first) occurrence of `search` replaced, byte by
// byte; the scan goes on behind the inserted text. An empty search changes nothing.
std::string ReplaceBytes(const std::string& subject, const std::string& search, const std::string& replacement,
                         bool caseSensitive, bool firstOnly);

// "Random Text": `length` characters of the set that the options name ("a-z", "A-Z",
// "a-z,A-Z", "a-z,A-Z,0-9", "a-z,A-Z,0-9,\r\n", "0-9", anything else printable characters).
std::string RandomText(int length, const char* options);

// "Contains": "1"/"0" for "Only" and "Any", else the 1-based position ("Insens": ignoring case).
std::string ContainsResult(const char* subject, const char* operand, const char* options);

// "Find Text": the rest of the subject from the first occurrence on, or an empty text.
std::string FindTextRest(const char* subject, const char* pattern, bool caseSensitive);

// "Change Case": "UP", "LOW" or "TITLE"; only ASCII letters change.
std::string ChangeCaseText(const char* subject, const char* options);

// "Trim": `where` (the step's value2) says "Front" and/or "End"; repeated occurrences of
// `pattern` go, and with the option "White" blanks, tabs and line breaks as well.
std::string TrimByOptions(const char* subject, const char* pattern, const char* where, const char* options);

// "Pad Text": filled with `fill` to `width` characters, on the left when `front`.
std::string PadText(const char* subject, const char* fill, int width, bool front);

// "Left Text String" / "Right Text String": the first or last `count` characters.
std::string LeftText(const char* subject, int count);
std::string RightText(const char* subject, int count);

// "Sort": items between `separator` ("Len" with "Short"/"Long" by length, "Des" descending,
// "Column" adds line breaks), or with "Char" and "A-Z"/"Z-A" the characters themselves. An empty
// subject or separator gives the subject unchanged.
std::string SortText(const char* subject, const char* separator, const char* options);

// Encrypt/Decrypt Text methods chosen by the options.
enum CipherMethod { kCipherNone = 0, kCipherAscii, kCipherBit, kCipherXor };
CipherMethod ChooseCipher(const char* options);
// Applies the method to `bytes` in place. ASCII and Bit work on the text up to its first zero
// byte; XOR on every byte.
void ApplyCipher(CipherMethod method, std::string& bytes, const char* key, bool decrypt);

// Every zero byte written as the five characters "{\00}".
std::string ZeroBytesAsEscapes(const std::string& bytes);

// Printf-style formats of the number action, applied safely: a format must hold exactly one
// conversion (besides "%%"), without '*' widths, "%n" or other letters than "diouxXc" (an
// integer), "feEgGaA" (a floating-point number) and "s" (a text). Length modifiers are
// dropped: the argument is always an int, a double or a text.
// The conversion letter, or 0 when the format is refused.
char FormatConversion(const char* format);
// The format applied to the argument its letter asks for; at most `limit` characters.
std::string ApplyConversion(const char* format, int integer, double number, const char* text, size_t limit);
