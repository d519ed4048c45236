// Loader and parser messages: task-modal foreground warning boxes, or a sink's.
#include "script/ParserHooks.h"

#include <windows.h>

#include <cstdarg>

#include "text/TextToolkit.h"

namespace {
LoaderMessageSink gLoaderMessageSink = nullptr;
}

void SetLoaderMessageSink(LoaderMessageSink sink) { gLoaderMessageSink = sink; }

// Loader messages are task-modal foreground warning boxes.
void ShowLoaderMessage(const char* caption, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    FormatTextV(text, sizeof(text), format, args);
    va_end(args);
    if (gLoaderMessageSink) {
        gLoaderMessageSink(caption, text);
        return;
    }
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
}
