// Recording playback: recorded keyboard and mouse events replayed with their timing, from a
// main-window timer ("Hardware") or through a journal-playback hook ("Software").
#pragma once
#include <windows.h>
#include <cstddef>

// One decoded event in the system's journal layout.
struct RecordedEvent {
    UINT message;
    UINT paramL;
    UINT paramH;
    DWORD time;
};

// Decodes recording text: each event starts at "[" and takes the next four runs of decimal
// digits as message, high parameter, low parameter and time. Returns the number of events
// stored (at most `maximum`).
int DecodeRecording(const char* text, RecordedEvent* events, int maximum);

// The Recording action: plays the step's recording and waits for its end.
int PlayRecording(int slot, int step);

// Removes a journal-playback hook of the runner that is still installed (a wait's time-out).
void RemovePlaybackHook();

// Ends a playback at once and frees its events (tear-down of the main window, wait time-outs).
void StopPlayback();
