// Formula evaluator. A formula is prepared into a compact form in which every operator and
// function name is one opcode byte, converted to postfix order with an operator stack
// (shunting-yard) and evaluated on a value stack of nine values. All working storage of one
// evaluation has a fixed size except the prepared copy of the formula.
#include "vars/Formula.h"
#include "text/TextToolkit.h"
#include "vars/Formatting.h"
#include "vars/FunctionLibrary.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Typed quotes may occur inside an inserted value, so it has a quote of its own: a quoted part
// ends only at the character that opened it.
constexpr char kValueMarker = '\x02'; // quotes an inserted variable value
constexpr int kMaxTokens = 128;
// Open parentheses count here as well as operators and functions that still wait for their
// operands.
constexpr int kMaxPendingOperators = 63;
constexpr int kStackValues = 9;
// One byte stays free for the zero that Evaluate appends to a copied operand.
constexpr int kMaxOperand = kFormulaTextSize - 1;

const char kTooManyNested[] = "Formula Error: Too many nested parameters/calculations";
const char kParameterTooBig[] = "Parameter too big";

struct OpName {
    const char *name;
    // Several names may share one opcode, such as CEILING and CEIL. Case matters in a letter
    // opcode: 'i' is INT and 'I' is SIN.
    unsigned char op;
};

// Searched in this order at each position; a longer name that begins like a shorter one comes
// first. Function names (opcode a letter, '?' or 0x82..0xFD) need "(" right after them.
const OpName kOpNames[] = {
    {"++", '#'},
    {"--", '`'},
    {">=", '}'},
    {"<=", '{'},
    {"<>", '$'},
    {"!=", '$'},
    {"==", '='},
    {"&&", ';'},
    {"||", ':'},
    {"RANDBETWEEN", 0xEE},
    {"PI", 'P'},
    {"NOW", 'n'},
    {"TODAY", 'a'},
    {"RAND", 'Z'},
    {"GETTICKCOUNT", 0x83},
    {"TOPWINDOW", 0xAA},
    {"ABS", 'A'},
    {"CEILING", 'C'},
    {"CEIL", 'C'},
    {"FLOOR", 'F'},
    {"INT", 'i'},
    {"SQRT", 'S'},
    {"SQR", 'S'},
    {"SIN", 'I'},
    {"COS", 'O'},
    {"ATAN", 'B'},
    {"TAN", 'G'},
    {"DECIMAL", 'J'},
    {"LEN", 'L'},
    {"MOD", 0xBA},
    {"SUBSTITUTEI", 'y'},
    {"DATE", 'D'},
    {"CHOOSE", 'z'},

    {"ISKEYPRESSED", 0xBF},
    {"ISWINDOW", 0xE1},
    {"FINDWINDOW", 0xED},
    {"SETFOCUS", 0xF3},
    {"CLOSEWINDOW", 0xA3},
    {"VALUE", 'V'},
    {"UPPER", 'u'},
    {"LOWER", 'w'},
    {"PROPER", 0xE9},
    {"YEAR", 'g'},
    {"DAYOFYEAR", 0xEA},
    {"DAYSINYEAR", 0xE6},
    {"MONTHLEN", 0xE7},
    {"DAYSINMONTH", 0xE7},
    {"MONTH", 'm'},
    {"DAY", 'd'},
    {"DATEVALUE", 'v'},
    {"TIMEVALUE", 'j'},
    {"WEEKDAY", 'k'},
    {"HOUR", 'h'},
    {"MINUTE", 'e'},
    {"SECOND", 'o'},
    {"NUM2WORDS", 0xE2},
    {"TRIM", 'x'},
    {"TRIMWHITE", 0xA2},
    {"RUN", 0xF1},
    {"CHAR", 'H'},
    {"CHR", 'H'},
    {"CODE", 'K'},
    {"ASC", 'K'},
    {"SUBSTITUTE", 'Y'},
    {"TIME", 't'},
    {"REPLACE", 0xE5},

    {"STRREV", 0xE0},
    {"DEC2HEX", 0xEB},
    {"HEX2DEC", 0xE8},
    {"ISODD", 0xEF},
    {"FILEEXIST", 0xC6},
    {"FOLDEREXIST", 0xF4},
    {"FILESIZE", 0xF6},
    {"FILENAMECLEAN", 0xF2},
    {"INFO", 0xFB},
    {"TYPE", 0xA1},
    {"TEXT", 'T'},
    {"MAX", 'X'},
    {"MIN", 'N'},
    {"QUOTIENT", 'Q'},
    {"ROUND", 'R'},
    {"TRUNC", 'U'},
    {"GCD", 0xBD},
    {"LCM", 0xBC},
    {"LTRIM", 'b'},
    {"RTRIM", 'c'},
    {"CHOP", 0xEC},
    {"GETPIXEL", 0xA5},
    {"MSGBOX", 0xFA},
    {"LEFT", 'l'},
    {"RIGHT", 'r'},
    {"FIND", 'f'},
    {"SEARCH", 's'},
    {"REPT", 'q'},
    {"COUNTIF", 'W'},
    {"MID", 'M'},
    {"IF", '?'},
    {"PAD", 0xE4},
};

// Windows virtual-key codes of the key names a formula may use.
struct KeyCode {
    const char *name;
    // ReplaceKeyNames writes this in place of the name, so its digits must not outnumber the
    // name's characters: "{F1}" has four and 112 needs three.
    int code;
};
const KeyCode kKeyNameCodes[] = {
    {"{ControlDown}", 17}, {"{ControlUp}", 17},  {"{ShiftDown}", 16},   {"{ShiftUp}", 16},     {"{AltDown}", 18},
    {"{AltUp}", 18},       {"{Enter}", 13},      {"{Space}", 32},       {"{Tab}", 9},          {"{Left}", 37},
    {"{Right}", 39},       {"{Up}", 38},         {"{Down}", 40},        {"{PageUp}", 33},      {"{PageDown}", 34},
    {"{Home}", 36},        {"{End}", 35},        {"{Escape}", 27},      {"{Insert}", 45},      {"{Delete}", 46},
    {"{Backspace}", 8},    {"{CapsLock}", 20},   {"{PrintScreen}", 44}, {"{ScrollLock}", 145}, {"{Pause}", 19},
    {"{WinKey}", 91},      {"{WinKeyDown}", 91}, {"{WinKeyUp}", 91},    {"{LeftWinkey}", 91},  {"{RightWinkey}", 92},
    {"{AppKey}", 93},      {"{Delay=1000}", 3},  {"{F1}", 112},         {"{F2}", 113},         {"{F3}", 114},
    {"{F4}", 115},         {"{F5}", 116},        {"{F6}", 117},         {"{F7}", 118},         {"{F8}", 119},
    {"{F9}", 120},         {"{F10}", 121},       {"{F11}", 122},        {"{F12}", 123},        {"{F13}", 124},
    {"{F14}", 125},        {"{F15}", 126},       {"{F16}", 127},        {"{NumLock}", 144},    {"{Num0}", 96},
    {"{Num1}", 97},        {"{Num2}", 98},       {"{Num3}", 99},        {"{Num4}", 100},       {"{Num5}", 101},
    {"{Num6}", 102},       {"{Num7}", 103},      {"{Num8}", 104},       {"{Num9}", 105},       {"{Num*}", 106},
    {"{Num+}", 107},       {"{Num-}", 109},      {"{Num.}", 110},       {"{Num/}", 111},       {"TRUE()", 1},
    {"FALSE()", 0},
};

inline bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsQuote(unsigned char c) {
    return c == '"' || c == '\'' || c == (unsigned char)kValueMarker;
}
// Blanks of the preparation include the underscore.
inline bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '_';
}
// Folds ASCII letters only; opcode bytes from 0x80 up pass through unchanged.
inline unsigned char Fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 32) : c;
}
inline bool IsFunctionOpcode(unsigned char op) {
    return IsLetter(op) || op == '?' || (op >= 0x82 && op <= 0xFD);
}

// Length of `name` when it stands at `text` (compared without case), else 0.
size_t MatchName(const unsigned char *text, const char *name) {
    // The end of `text` needs no check of its own: its zero differs from every character of a
    // name, so the comparison stops there.
    size_t i = 0;
    for (; name[i]; i++)
        if (Fold(text[i]) != Fold((unsigned char)name[i])) return 0;
    return i;
}

// Per-opcode tables: arity (-1 for bytes that are no opcode) and precedence.
struct OpcodeTables {
    signed char arity[256];
    unsigned char precedence[256];
    // Used in the error text about missing parameters; stays null for a byte without a name.
    const char *name[256];
    OpcodeTables() {
        for (int i = 0; i < 256; i++) {
            arity[i] = -1;
            precedence[i] = 0;
            name[i] = nullptr;
        }
        for (const OpName &entry : kOpNames) {
            // The first of several names wins, so an error about 'C' says CEILING and not CEIL.
            if (!name[entry.op]) name[entry.op] = entry.name;
            // One operand is the default; the lists below overwrite it for opcodes that take none
            // or more than one. A new opcode with another count must be added to one of them.
            arity[entry.op] = 1;
        }
        for (const char *p = "+-*/^%&|~<>=!_"; *p; p++)
            arity[(unsigned char)*p] = 1;
        auto setArity = [this](const char *ops, int n) {
            for (const char *p = ops; *p; p++)
                arity[(unsigned char)*p] = (signed char)n;
        };
        setArity("PnaZ\x83\xAA", 0);
        setArity("*/+-^%|&~<>{}$=;:", 2);
        // The literal is split after \xBC because "b" and "c" are hexadecimal digits and would
        // otherwise be read as part of that escape.
        setArity("\xEETXNQRU\xBD\xBC"
                 "bc\xEC\xA5\xFAlrfsqW\xBA",
                 2);
        setArity("MyY?Dt\xE4z", 3);
        arity[0xE5] = 4;

        // Functions bind tightest: in "ABS(1)+2" the function still waits on the operator stack
        // after its ")", and the weaker "+" then moves it to the output before 2 is read.
        for (int i = 0; i < 256; i++)
            if (arity[i] >= 0 && IsFunctionOpcode((unsigned char)i)) precedence[i] = 8;
        for (const char *p = "!#_`"; *p; p++)
            precedence[(unsigned char)*p] = 7;
        // Below the unary minus, so "-2^2" is (-2)^2 and gives 4.
        precedence['^'] = 6;
        for (const char *p = "*/%"; *p; p++)
            precedence[(unsigned char)*p] = 5;
        for (const char *p = "+-"; *p; p++)
            precedence[(unsigned char)*p] = 4;
        for (const char *p = "&|~"; *p; p++)
            precedence[(unsigned char)*p] = 3;
        for (const char *p = "=$<>{}"; *p; p++)
            precedence[(unsigned char)*p] = 2;
        for (const char *p = ";:"; *p; p++)
            precedence[(unsigned char)*p] = 1;
        precedence[')'] = 9;
        // Error texts name a single-character operator by itself ("=" rather than "==").
        static const char kSingle[] = "+-*/^%&|~<>=!_";
        // Static, because the name table keeps pointers into it after the constructor has
        // returned.
        static char singles[sizeof(kSingle)][2];
        for (size_t i = 0; kSingle[i]; i++) {
            singles[i][0] = kSingle[i];
            singles[i][1] = 0;
            name[(unsigned char)kSingle[i]] = singles[i];
        }
    }
};
// Filled during static initialization, like kNames below, so a formula must not be evaluated from
// the static constructors of another source file.
const OpcodeTables kOps;

// The first names of the opcode table, indexed by their first letter, so that the walk only
// tries the names that can match.
struct NameIndex {
    // Holds positions in kOpNames in table order, which keeps the search order of that table. A
    // position is one byte and a row has 40 places, so the table may have at most 256 names and at
    // most 40 with the same first character.
    unsigned char first[256][40];
    unsigned char count[256];
    NameIndex() {
        memset(count, 0, sizeof(count));
        for (size_t i = 0; i < sizeof(kOpNames) / sizeof(kOpNames[0]); i++) {
            unsigned char c = Fold((unsigned char)kOpNames[i].name[0]);
            first[c][count[c]++] = (unsigned char)i;
        }
    }
};
const NameIndex kNames;

// Writes a key code's digits (never more bytes than the shortest name they replace).
size_t WriteCode(unsigned char *out, int code) {
    char digits[8];
    size_t length = FormatText(digits, sizeof(digits), "%d", code);
    // Copies no terminating zero, as it could overwrite a character of the formula that has not
    // been read yet.
    memcpy(out, digits, length);
    return length;
}

// Step 1: key names and TRUE()/FALSE() become their numbers, then {A}..{Z} their letter codes.
// Every replacement is shorter than its name, so the text is rewritten in place.
void ReplaceKeyNames(unsigned char *text) {
    unsigned char *out = text;
    for (unsigned char *p = text; *p;) {
        // Only key names, TRUE() and FALSE() can begin with these characters, so other positions
        // skip the table. Quotes are not tracked in this step: a key name inside a quoted text is
        // replaced too.
        if (*p == '{' || Fold(*p) == 'T' || Fold(*p) == 'F') {
            bool replaced = false;
            for (const KeyCode &key : kKeyNameCodes) {
                size_t length = MatchName(p, key.name);
                if (!length) continue;
                out += WriteCode(out, key.code);
                p += length;
                replaced = true;
                break;
            }
            // Tried after the table. "{a}" and "{A}" both give 65, two digits for three
            // characters.
            if (!replaced && *p == '{' && IsLetter(p[1]) && p[2] == '}') {
                out += WriteCode(out, Fold(p[1]));
                p += 3;
                replaced = true;
            }
            if (replaced) continue;
        }
        *out++ = *p++;
    }
    *out = 0;
}

// Step 2: names of the opcode table become their opcode bytes outside quotes.
void ReplaceOpcodeNames(unsigned char *text) {
    unsigned char *out = text;
    unsigned char quote = 0;
    for (unsigned char *p = text; *p;) {
        if (quote) {
            // Only the character that opened the part closes it, so an apostrophe inside double
            // quotes is plain text.
            if (*p == quote) quote = 0;
            *out++ = *p++;
            continue;
        }
        if (IsQuote(*p)) {
            quote = *p;
            *out++ = *p++;
            continue;
        }
        unsigned char c = Fold(*p);
        size_t matched = 0;
        unsigned char op = 0;
        for (int k = 0; k < kNames.count[c] && !matched; k++) {
            const OpName &entry = kOpNames[kNames.first[c][k]];
            size_t length = MatchName(p, entry.name);
            if (!length) continue;
            if (IsFunctionOpcode(entry.op)) {
                // A name without its parenthesis is not a call, and the search goes on: at
                // "TRIMWHITE(" the entry TRIM matches but is followed by "W", and the later entry
                // TRIMWHITE is taken.
                if (p[length] != '(') continue;
            } else if (entry.op == '`' && IsDigit(p[length])) {
                continue; // "5--3" keeps its two minus signs
            }
            matched = length;
            op = entry.op;
        }
        if (matched) {
            *out++ = op;
            // The "(" after a function name is not consumed; the later steps recognise a letter
            // opcode as a call by it.
            p += matched;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
}

// Step 3: blanks vanish outside quotes and bare words; inside a bare word (unquoted text that
// starts with a letter and runs to the next "," or ")") runs of blanks shrink to one and
// blanks before a separator vanish.
void RemoveBlanks(unsigned char *text) {
    unsigned char *out = text;
    unsigned char quote = 0;
    bool bare = false;
    for (unsigned char *p = text; *p; p++) {
        unsigned char c = *p;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (bare) {
            // The separator ends the bare word and is itself kept. "abc  def ," becomes "abc
            // def,": the first of the two blanks goes because a space follows it, the last because
            // of the comma.
            if (c == ',' || c == ')')
                bare = false;
            else if (IsBlank(c) && (p[1] == ' ' || p[1] == ',' || p[1] == ')'))
                continue;
        } else if (IsQuote(c)) {
            quote = c;
        } else if (IsBlank(c)) {
            // Typed underscores vanish here too, which leaves "_" outside texts free to stand for
            // the unary minus in step 5.
            continue;
        } else if (IsLetter(c) && p[1] != '(') {
            // A letter before "(" is a function opcode and not a word, which is why names must
            // have been replaced already: "MAX( 1 , 2 )" arrives as "X( 1 , 2 )" and leaves as
            // "X(1,2)".
            bare = true;
        }
        *out++ = c;
    }
    *out = 0;
}

// Step 4: a leading "=", a trailing ";" and empty inserted values (two adjacent markers) go.
void RemoveFrame(unsigned char *text) {
    size_t length = strlen((char *)text);
    // The old length is the right byte count, as it covers the remaining characters and the
    // terminating zero: for "=1+2" four bytes move.
    if (length && text[0] == '=') memmove(text, text + 1, length--);
    if (length && text[length - 1] == ';') text[--length] = 0;
    unsigned char *out = text;
    for (unsigned char *p = text; *p;) {
        // Two inserted values that touch also meet in such a pair, the end of one and the start of
        // the next, and so become a single text.
        if (p[0] == (unsigned char)kValueMarker && p[1] == (unsigned char)kValueMarker) {
            p += 2;
            continue;
        }
        *out++ = *p++;
    }
    *out = 0;
}

// Step 5: a "-" that cannot be a subtraction (at the start, after an operator or "(", the
// second of "--") becomes the unary minus "_". Quoted parts and bare words are text.
void MarkUnaryMinus(unsigned char *text) {
    unsigned char quote = 0;
    bool bare = false;
    unsigned char previous = 0; // the character before, as written
    for (unsigned char *p = text; *p; p++) {
        unsigned char c = *p;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (bare) {
            if (c == ',' || c == ')') bare = false;
        } else if (IsQuote(c)) {
            quote = c;
        } else if (IsLetter(c) && p[1] != '(') {
            bare = true;
        } else if (c == '-') {
            // After a digit, point, ")" or "++" there is a left operand. In "5--3" the first minus
            // follows the 5 and subtracts, the second follows a minus and negates, so the result
            // is 8.
            bool subtraction = p > text && previous != '-' &&
                               (IsDigit(previous) || previous == '.' || previous == ')' || previous == '#');
            if (!subtraction) *p = '_';
        }
        // Keeps the original character even when the minus was just rewritten, so that a following
        // minus still sees "-".
        previous = c;
    }
}

struct Token {
    // For a number this is its first character. Digits, the point and the blank are no opcodes, so
    // one byte is enough to tell the kinds apart.
    unsigned char kind; // digit or '.' for a number, ' ' for a text, else the opcode
    double number;
    // Offsets instead of a copy, so the prepared formula must stay unchanged until Evaluate has
    // finished.
    int start, length; // text operands: the text inside the prepared formula
};

// kTooBig is a single text operand over the limit; kTooMany is a full token list or operator
// stack.
enum class Outcome { kOk, kTooBig, kTooMany };

struct Postfix {
    Token tokens[kMaxTokens];
    int count = 0;
    bool Add(const Token &token) {
        if (count == kMaxTokens) return false;
        tokens[count++] = token;
        return true;
    }
};

// Conversion to postfix order (shunting-yard).
Outcome ToPostfix(const unsigned char *text, Postfix *out) {
    unsigned char ops[kMaxPendingOperators + 1];
    int pending = 0;
    // Moves waiting operators to the output, down to the nearest "(" or to the bottom of the
    // stack. It fails only when the output is full; a ")" without a partner just empties the
    // stack.
    auto popTo = [&](bool toParen, bool removeParen) -> bool {
        while (pending) {
            unsigned char top = ops[pending - 1];
            if (top == '(' && toParen) {
                if (removeParen) pending--;
                return true;
            }
            pending--;
            // An open parenthesis still here at the end of the formula is dropped, so "(1+2"
            // evaluates like "(1+2)" and gives 3.
            if (top != '(' && !out->Add({top, 0, 0, 0})) return false;
        }
        return true;
    };

    size_t length = strlen((const char *)text);
    size_t i = 0;
    while (i < length) {
        unsigned char c = text[i];
        // At the last character this reads the terminating zero, which is no "(".
        unsigned char next = text[i + 1];
        // A letter or digit right before "(" is a function call; a quote always opens a text,
        // even one that begins with "(".
        bool operandStart = ((IsLetter(c) || IsDigit(c) || c == '.') && next != '(') || IsQuote(c);
        if (operandStart) {
            size_t run = i;
            bool numeric = true;
            // Looks ahead over letters, digits, points, quotes and blanks to decide between number
            // and text; the first operator or separator ends the run.
            while (run < length && run - i < (size_t)kFormulaTextSize) {
                unsigned char r = text[run];
                if (!(IsLetter(r) || IsDigit(r) || r == '.' || IsQuote(r) || IsBlank(r))) break;
                if (!(IsDigit(r) || r == '.' || IsBlank(r))) numeric = false;
                run++;
            }
            Token token = {' ', 0, 0, 0};
            // A longer run of digits is treated as text, which also keeps the copy within
            // `digits`.
            if (numeric && run - i <= 31) {
                char digits[40];
                size_t n = 0;
                for (size_t k = i; k < run && n < 32; k++)
                    if (IsDigit(text[k]) || text[k] == '.') digits[n++] = (char)text[k];
                digits[n] = 0;
                token.kind = c;
                token.number = strtod(digits, nullptr);
                i = run;
            } else if (IsQuote(c)) {
                const unsigned char *close = (const unsigned char *)strchr((const char *)text + i + 1, c);
                // A text whose closing quote is missing runs to the end of the formula.
                size_t end = close ? (size_t)(close - text) : length;
                token.start = (int)(i + 1);
                if (end - (i + 1) > (size_t)kMaxOperand) return Outcome::kTooBig;
                token.length = (int)(end - (i + 1));
                i = close ? end + 1 : end;
            } else {
                size_t end = i;
                // A bare word takes operators along: "12ab+3" is one text and no addition. Only a
                // comma, a closing parenthesis or the end stops it.
                while (end < length && text[end] != ',' && text[end] != ')')
                    end++;
                if (end - i > (size_t)kMaxOperand) return Outcome::kTooBig;
                token.start = (int)i;
                token.length = (int)(end - i);
                i = end;
            }
            if (!out->Add(token)) return Outcome::kTooMany;
            continue;
        }
        i++;
        if (c == '(') {
            if (pending == kMaxPendingOperators) return Outcome::kTooMany;
            ops[pending++] = c;
        } else if (c == ',') {
            // Finishes the argument before the comma but leaves the "(" in place for the arguments
            // that follow.
            if (!popTo(true, false)) return Outcome::kTooMany;
        } else if (c == ')') {
            // Removes the "(" as well. A function below it stays on the stack and is moved out by
            // the next operator, separator or the end, after its arguments.
            if (!popTo(true, true)) return Outcome::kTooMany;
        } else if (kOps.arity[c] >= 0 && (!IsLetter(c) || next == '(')) {
            // ^ % ! and the unary minus associate to the right: an equal operator on the stack
            // stays (so "--5" is -(-5)).
            bool right = c == '^' || c == '%' || c == '!' || c == '_';
            int precedence = kOps.precedence[c];
            // Operators that bind tighter must run first. With "2+3*4" the waiting "+" (4) is
            // weaker than "*" (5) and stays, giving 2 3 4 * +. An equal operator goes out for left
            // association, so "10-4-3" is 3, but stays for right association, so "2^3^2" is 2^9
            // and "6*5%4" is 6*(5%4).
            while (pending) {
                unsigned char top = ops[pending - 1];
                int topPrecedence = kOps.precedence[top];
                if (top == '(' || (right ? topPrecedence <= precedence : topPrecedence < precedence)) break;
                pending--;
                if (!out->Add({top, 0, 0, 0})) return Outcome::kTooMany;
            }
            if (pending == kMaxPendingOperators) return Outcome::kTooMany;
            ops[pending++] = c;
        }
    }
    if (!popTo(false, false)) return Outcome::kTooMany;
    return Outcome::kOk;
}

// The working storage of one evaluation.
struct Evaluation {
    FormulaValue stack[kStackValues];
    int depth = 0;
    // A result is built here and not on the stack, because it will replace the first argument,
    // which the operator or function may still be reading.
    FormulaResult scratch;
    Postfix postfix;
};

// An empty text is what marks a value as a number, so an empty string and the number 0 look the
// same to the operators.
bool TextEmpty(const FormulaValue &v) {
    return v.text[0] == 0;
}

void JoinTexts(const FormulaValue &a, const FormulaValue &b, FormulaResult *r) {
    // A number takes part with its printed form; 0 cannot be told from an empty text and adds
    // nothing.
    char numbers[2][kNumberTextSize];
    const FormulaValue *operands[2] = {&a, &b};
    const char *parts[2];
    for (int i = 0; i < 2; i++) {
        const FormulaValue &v = *operands[i];
        parts[i] = v.text;
        if (!v.text[0] && v.number != 0) {
            FormatNumber(numbers[i], sizeof(numbers[i]), v.number, 15);
            parts[i] = numbers[i];
        }
    }
    FormatText(r->text, kFormulaTextSize, "%s%s", parts[0], parts[1]);
    r->number = 0;
}

// Two-operand and one-operand operators; returns 0 for a function opcode.
int RunOperator(unsigned char op, const FormulaValue *args, FormulaResult *r) {
    // One-operand operators must not touch args[1]: it is not their operand and, with nine values
    // on the stack, lies beyond the array.
    double a = args[0].number, b = op == '_' || op == '#' || op == '`' || op == '!' ? 0 : args[1].number;
    bool numbers = op == '_' || op == '#' || op == '`' || op == '!' ? true : TextEmpty(args[0]) && TextEmpty(args[1]);
    double value = 0;
    int order = 0;
    switch (op) {
    case '+':
        value = a + b;
        break;
    case '-':
        value = a - b;
        break;
    case '*':
        value = a * b;
        break;
    case '/':
        // Division and remainder by zero give 0 instead of an infinity or NaN.
        value = b == 0 ? 0 : a / b;
        break;
    case '%':
        value = b == 0 ? 0 : std::fmod(a, b);
        break;
    case '^':
        value = std::pow(a, b);
        if (!std::isfinite(value)) value = 0; // no real power (negative base, overflow)
        break;
    case '_':
        value = -a;
        break;
    case '#':
        value = a + 1;
        break;
    case '`':
        value = a - 1;
        break;
    case '!':
        value = a == 0 ? 1 : 0;
        break;
    case '&':
        // With a text on either side "&" joins, so "a"&5 gives a5; between two numbers it is the
        // bitwise and, so 6&3 gives 2.
        if (!numbers) {
            JoinTexts(args[0], args[1], r);
            return 1;
        }
        value = (double)(IntegerPart(a) & IntegerPart(b));
        break;
    case '|':
        value = (double)(IntegerPart(a) | IntegerPart(b));
        break;
    case '~':
        value = (double)(IntegerPart(a) ^ IntegerPart(b));
        break;
    case '=':
    case '$':
    case '<':
    case '>':
    case '{':
    case '}':
        // Values are compared as numbers only if both sides are numbers; one text operand switches
        // the comparison to the order of the locale.
        if (numbers)
            order = a < b ? -1 : (a > b ? 1 : 0);
        else
            order = CompareTextLocale(args[0].text, args[1].text);
        switch (op) {
        case '=':
            value = order == 0;
            break;
        case '$':
            value = order != 0;
            break;
        case '<':
            value = order < 0;
            break;
        case '>':
            value = order > 0;
            break;
        case '{':
            value = order <= 0;
            break;
        default:
            value = order >= 0;
            break;
        }
        break;
    case ';':
        // Both sides have already been computed when this runs, so the left one cannot keep the
        // right one from being evaluated.
        value = a != 0 && b != 0;
        break;
    case ':':
        value = a != 0 || b != 0;
        break;
    default:
        // Leaves the result untouched; Evaluate then passes the opcode to RunFormulaFunction.
        return 0;
    }
    r->number = value;
    r->text[0] = 0;
    return 1;
}

// Ends an evaluation with 0 and the message as its text. A caller that passes no buffer sees only
// the 0.
double Fail(const char *message, char *resultText, size_t resultSize) {
    if (resultText && resultSize) CopyText(resultText, resultSize, message);
    return 0;
}

double Evaluate(const unsigned char *text, Evaluation *e, char *resultText, size_t resultSize) {
    Outcome outcome = ToPostfix(text, &e->postfix);
    if (outcome == Outcome::kTooBig) return Fail(kParameterTooBig, resultText, resultSize);
    if (outcome == Outcome::kTooMany) return Fail(kTooManyNested, resultText, resultSize);

    const Token *tokens = e->postfix.tokens;
    int count = e->postfix.count;
    // Whether an IF follows each token: actions met before an IF wait for its choice.
    bool ifFollows[kMaxTokens];
    bool seen = false;
    for (int i = count - 1; i >= 0; i--) {
        // Stored before the token itself is examined, so an IF does not count as following itself.
        // Walking backwards settles this in one pass, as the arguments of an IF precede it in
        // postfix order.
        ifFollows[i] = seen;
        if (tokens[i].kind == '?') seen = true;
    }

    for (int i = 0; i < count; i++) {
        const Token &t = tokens[i];
        bool operand = t.kind == ' ' || t.kind == '.' || IsDigit(t.kind);
        if (operand) {
            // The limit is on values waiting at the same time, not on operands: "1+2+3" never
            // holds more than two, because each sum replaces its operands.
            if (e->depth == kStackValues) return Fail(kTooManyNested, resultText, resultSize);
            FormulaValue &v = e->stack[e->depth++];
            v.number = t.number;
            v.text[0] = 0;
            if (t.kind == ' ') {
                // ToPostfix has already refused texts longer than kMaxOperand, so no length check
                // is repeated here.
                memcpy(v.text, text + t.start, (size_t)t.length);
                v.text[t.length] = 0;
            }
            continue;
        }
        int arity = kOps.arity[t.kind];
        if (arity < 0) continue;
        // Catches a missing operand: for "5+" one value is present and the text becomes: Formula
        // Error: "+" requires 2 parameters.
        if (e->depth < arity) {
            char message[128];
            FormatText(message, sizeof(message), "Formula Error: \"%s\" requires %d parameters", kOps.name[t.kind],
                       arity);
            return Fail(message, resultText, resultSize);
        }
        // Only an opcode without arguments makes the stack grow; the others put their result where
        // their first argument was.
        if (arity == 0 && e->depth == kStackValues) return Fail(kTooManyNested, resultText, resultSize);
        // The arguments lie in the order in which they were written, args[0] being the leftmost.
        FormulaValue *args = &e->stack[e->depth - arity];
        FormulaResult *r = &e->scratch;
        r->number = 0;
        r->text[0] = 0;
        if (!RunOperator(t.kind, args, r)) {
            FormulaCallContext context;
            // Tells the function whether the token directly before it is a literal text, which the
            // values on the stack no longer show.
            context.previousIsText = i > 0 && tokens[i - 1].kind == ' ';
            context.deferActions = ifFollows[i];
            RunFormulaFunction(t.kind, args, arity, r, context);
        }
        e->depth -= arity;
        FormulaValue &v = e->stack[e->depth++];
        v.number = r->number;
        CopyText(v.text, sizeof(v.text), r->text);
    }

    // Nothing was computed, as with "()", so the result is an empty text and 0.
    if (!e->depth) return Fail("", resultText, resultSize);
    // The bottom value is the result; values left above it are ignored, so "1,2" gives 1.
    const FormulaValue &result = e->stack[0];
    if (resultText && resultSize) {
        // A numeric result of 0 leaves the text empty, so "1-1" gives "" and the number is found
        // only in the return value.
        if (result.text[0] || result.number == 0)
            CopyText(resultText, resultSize, result.text);
        else
            FormatNumber(resultText, resultSize, result.number, 15);
    }
    return result.number;
}

} // namespace

// Rewrites a copy of the formula in five steps, each relying on the ones before, and evaluates
// what is left. The result is the returned number and, if a buffer is given, its text; for a text
// result the number is whatever accompanies it.
double EvaluateFormula(const char *formula, char *resultText, size_t resultSize) {
    if (resultText && resultSize) resultText[0] = 0;
    if (!formula || !*formula) return 0;
    // Without a digit, "(" or "&" there is nothing to calculate, and the input comes back
    // unchanged as the text, with 0 as the number.
    if (!strpbrk(formula, "0123456789(&")) {
        if (resultText && resultSize) CopyText(resultText, resultSize, formula);
        return 0;
    }
    size_t length = strlen(formula);
    // The steps never make the text longer, so each can work inside this one block.
    unsigned char *text = (unsigned char *)malloc(length + 4096 + 1);
    if (!text) return 0;
    struct FreeOnExit {
        void *block;
        // Releases the copy on each return below, after Evaluate has read its last text operand
        // from it.
        ~FreeOnExit() { free(block); }
    } owner{text};
    memcpy(text, formula, length + 1);

    // Must come before the names: step 2 turns "<=" and ">=" into the bytes "{" and "}", which
    // until then can only belong to key names.
    ReplaceKeyNames(text);
    ReplaceOpcodeNames(text);
    RemoveBlanks(text);
    RemoveFrame(text);
    // Needs the blanks gone, as it judges a minus by the character directly before it; the space
    // in "5 - 3" would turn the subtraction into a sign.
    MarkUnaryMinus(text);

    // What remains of a plain number is that number.
    if (text[0] && strspn((char *)text, "0123456789.") == strlen((char *)text)) {
        // This path has no limit on the number of digits, while ToPostfix takes a run of more than
        // 31 characters as text.
        double number = strtod((char *)text, nullptr);
        if (resultText && resultSize && number != 0) FormatNumber(resultText, resultSize, number, 15);
        return number;
    }
    // Each call has its own working storage, so evaluations share nothing but the constant tables.
    Evaluation evaluation;
    return Evaluate(text, &evaluation, resultText, resultSize);
}
