// Reading the tags, entities and comments of script text.
#pragma once
#include <cstddef>

// Content of the first `tag` element ("<options>") of `text`, entity-decoded, at most size - 1
// characters into `out`; up to four attribute values (259 characters, 260-byte outputs) from its
// opening tag. A negative size only returns the content length + 1. Otherwise returns TextToInt
// of the raw content (0 with an empty output when the tag is missing).
int GetTagValue(const char* text, const char* tag, char* out, int size, const char* attr1 = nullptr,
                char* attrOut1 = nullptr, const char* attr2 = nullptr, char* attrOut2 = nullptr,
                const char* attr3 = nullptr, char* attrOut3 = nullptr, const char* attr4 = nullptr,
                char* attrOut4 = nullptr);
// GetTagValue for a caller that reads many tags of the same text and knows its length
// (`textLength` is strlen(text)).
int GetTagValueIn(const char* text, size_t textLength, const char* tag, char* out, int size,
                  const char* attr1 = nullptr, char* attrOut1 = nullptr, const char* attr2 = nullptr,
                  char* attrOut2 = nullptr, const char* attr3 = nullptr, char* attrOut3 = nullptr,
                  const char* attr4 = nullptr, char* attrOut4 = nullptr);
// Case-insensitive search for `pattern` in text[0, textLength); null when it is not there.
const char* FindInText(const char* text, size_t textLength, const char* pattern);
// Removes "<!--" ... "-->" comments in place (an unterminated one runs to the end).
void StripComments(char* text);
// Decodes the character entities of the script format in place.
void DecodeEntities(char* text);
