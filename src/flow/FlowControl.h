// Flow control (category 13 "Loops & Flow"): labels, jumps, subroutines, loops, run repeats and
// the Exit actions.
#pragma once
#include "run/StepStructure.h"

// The category handler itself is declared in run/Dispatch.h (RunFlowAction).

// Frees the list buffers of the Files, Folders and Process loops and the Dataset copies.
void FreeLoopBuffers();
