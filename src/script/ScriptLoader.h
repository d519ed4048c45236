// The script loader: script files (text, packed runner files, trailer form) into script slots.
#pragma once
#include "script/Step.h"

// Loads `fileName` into `slot` (-1: the first free slot). Returns the step count + 1 (1 for a
// file without steps), 0 on failure after a task-modal message box.
int LoadScriptFile(const char* fileName, int slot);
// Where loader messages go: null (the default) shows task-modal message boxes; a console tool
// such as the packer reports them itself.
using LoaderMessageSink = void (*)(const char* caption, const char* text);
void SetLoaderMessageSink(LoaderMessageSink sink);

// Parses script text and inserts its steps into the slot at `insertAt` (-1: append). Returns the
// number of steps parsed, 0 on failure.
int ParseScriptText(const char* text, int slot, int insertAt);
// The clean-up every loaded step gets (trimmed names, variable destinations with their '%').
void NormaliseStep(Step& step);

// Content of the first `tag` element ("<options>") of `text`, entity-decoded, at most size - 1
// characters into `out`; up to four attribute values (259 characters, 260-byte outputs) from its
// opening tag. A negative size only returns the content length + 1. Otherwise returns TextToInt
// of the raw content (0 with an empty output when the tag is missing).
int GetTagValue(const char* text, const char* tag, char* out, int size, const char* attr1 = nullptr,
                char* attrOut1 = nullptr, const char* attr2 = nullptr, char* attrOut2 = nullptr,
                const char* attr3 = nullptr, char* attrOut3 = nullptr, const char* attr4 = nullptr,
                char* attrOut4 = nullptr);
// Removes "<!--" ... "-->" comments in place (an unterminated one runs to the end).
void StripComments(char* text);
// Decodes the character entities of the script format in place.
void DecodeEntities(char* text);
