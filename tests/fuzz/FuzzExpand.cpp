// Expansion of any step text over in-memory user variables, memory variables and a loop
// counter; formulas included. The reported length must match what was produced.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formula.h"

// The input is one flag byte, two texts ended by 0xFF, then the text to expand. Changing this
// order changes the meaning of saved inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static bool ready = false;
    if (!ready) {
        // These variables are set once per process and stay. "percent" and "nested" hold marker
        // characters in their values, and "list[3]" fits the value of "i".
        SetHostUserVariable("name", "World");
        SetHostUserVariable("price", "12.5");
        SetHostUserVariable("i", "3");
        SetHostUserVariable("list[3]", "third");
        SetHostUserVariable("percent", "100%");
        SetHostUserVariable("nested", "%name and {1}");
        SetHostUserVariable("parameter1", "p1");
        ready = true;
    }
    FuzzInput in(data, size);
    uint8_t flags = in.Byte();
    std::string memory = in.Text();
    std::string variable = in.Text();
    std::string text = in.Rest();
    SetMemoryVariable(1, memory.c_str(), (int)memory.size());
    SetHostUserVariable("fuzz", variable);

    int length = -1;
    char* result = ExpandVariables(text.c_str(), 0, 0, flags & 7, &length);
    // The length must stay below the buffer size because the ending zero needs a byte as well.
    if (!result || length < 0 || (ExpansionBuffer() && (size_t)length >= BufferSize(ExpansionBuffer()))) abort();

    char into[300];
    // The same text goes into 300 bytes, so long results have to be cut and still report a length
    // that fits.
    int n = ExpandVariablesInto(text.c_str(), 0, 0, into, sizeof(into));
    if (n < 0 || (size_t)n >= sizeof(into)) abort();

    int first = 0, second = 0;
    EvaluateMath(text.c_str(), &first, &second);
    // Expansion state is dropped so that one input does not influence the next.
    FreeExpansionState();
    return 0;
}
