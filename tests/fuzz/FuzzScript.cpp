// The script text parser on any text: steps, tags, entities, comments, old names and rewrites,
// appended to a slot and inserted before its first step.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/ScriptLoader.h"
#include "text/TextToolkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string text((const char*)data, size);
    text.resize(strlen(text.c_str()));
    FreeSlot(2);
    int first = ParseScriptText(text.c_str(), 2, -1);
    int second = ParseScriptText(text.c_str(), 2, 0);
    if (gSlots[2].stepCount != first + second) abort();
    for (int i = 0; i < gSlots[2].stepCount; i++) {
        const Step& step = gSlots[2].steps[i];
        if (strnlen(step.action, sizeof(step.action)) >= sizeof(step.action)) abort();
        if (strnlen(step.options, sizeof(step.options)) >= sizeof(step.options)) abort();
        if (step.text && strnlen(step.text, BufferSize(step.text)) >= BufferSize(step.text)) abort();
    }
    FreeSlot(2);

    char value[64], attribute[260];
    GetTagValue(text.c_str(), "<text>", value, sizeof(value), "name", attribute);
    char* copy = (char*)malloc(text.size() + 1);
    memcpy(copy, text.c_str(), text.size() + 1);
    StripComments(copy);
    DecodeEntities(copy);
    free(copy);
    return 0;
}
