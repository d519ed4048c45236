// What the script parser asks of the layers around it: where its messages go, and whether the
// text of an old wait step names a folder. The runner answers both (ParserHooks.cpp and the
// variables layer); a host build of the parser supplies answers of its own.
#pragma once

// Shows a loader message: by default a task-modal foreground warning box, else the sink's.
void ShowLoaderMessage(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Where loader messages go: null (the default) shows task-modal message boxes; a console tool
// such as the packer reports them itself.
using LoaderMessageSink = void (*)(const char* caption, const char* text);
void SetLoaderMessageSink(LoaderMessageSink sink);

// Whether the expanded text of an old "Wait for File/Folder" step names an existing folder.
bool StepTextNamesFolder(const char* text, int slot, int index);
