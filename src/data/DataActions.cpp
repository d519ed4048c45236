// Category 12 "Data": registry and INI actions and the database actions go to their own
// files; every other action is a text operation on the step's expanded text with the step's
// values as operands, chosen by parts of the action name in a fixed order. Its result goes to
// the step's output destination.
#include <windows.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "data/DatabaseActions.h"
#include "data/RegistryActions.h"
#include "data/TextOperations.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"
#include "vars/Formula.h"
#include "vars/FunctionLibrary.h"
#include "vars/SystemFunctions.h"

namespace {

constexpr size_t kOperandCLimit = 255;
constexpr size_t kPatternLimit = 1023;     // Count Items compares at most this many bytes
constexpr size_t kWordsLimit = 1022;       // Number to Words
constexpr size_t kFormatResultLimit = 259; // Format Number
constexpr size_t kTimeTextSize = 128;

// The operands of one text operation, each copied out of the shared expansion buffer.
struct TextStep {
    int slot;
    int index;
    const Step& step;
    std::string subject;  // the expanded text with its byte count
    std::string a;        // value1 expanded (as written for format actions)
    std::string b;        // value2 expanded
    std::string c;        // value3 expanded, at most 255 characters
    int code = 1;         // the handler's answer on success (Date Difference: the difference)
};

std::string Expand(const TextStep& t, const char* field, int flags) {
    int length = 0;
    char* text = ExpandVariables(field, t.slot, t.index, flags, &length);
    if (length < 0 || (length == 0 && text[0])) length = (int)strlen(text);
    return std::string(text, (size_t)length);
}

// --- operations: each returns 1, or 0 when the step fails -----------------------------------

int EncryptOrDecrypt(TextStep& t, bool decrypt, std::string& result) {
    const char* name = decrypt ? "Decrypt Text" : "Encrypt Text";
    CipherMethod method = ChooseCipher(t.step.options);
    if (method == kCipherNone) {
        // Storing the text unchanged would pass a plain text off as an encrypted one.
        SetStepError("%s needs one of the options \"ASCII\", \"Bit\" or \"XOR\"", name);
        return 0;
    }
    const char* key = t.a.c_str();
    if (!*key) {
        SetStepError("%s needs a key (value 1)", name);
        return 0;
    }
    if (decrypt && method == kCipherXor && strchr(t.step.text, '%')) {
        // The encrypted text may hold zero bytes: it is taken whole from the variable's store.
        std::string variable = t.step.text[0] == '%' ? t.step.text + 1 : t.step.text;
        if (!variable.empty() && variable.back() == '%') variable.pop_back();
        std::string pathName;
        for (char ch : variable) {
            if (ch == '\\') pathName += '\\';
            pathName += ch;
        }
        int size = RegistryAccess(kRegExists, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables\\%s", pathName.c_str());
        if (size <= 0) {
            SetStepError("%s: the variable \"%s\" does not exist or is empty", name, variable.c_str());
            return 0;
        }
        HeapText stored(ResizeBuffer(nullptr, (size_t)size + 1));
        if (!stored.p) return 0;
        int got = RegistryAccess(kRegRead, 0, stored.p, (DWORD)size + 1, "SOFTWARE\\Zavik\\UserVariables\\%s",
                                 pathName.c_str());
        if (got <= 0) {
            SetStepError("%s: the variable \"%s\" could not be read", name, variable.c_str());
            return 0;
        }
        // Every byte but the terminator of a text value.
        size_t bytes = (size_t)got;
        DWORD type = gLastRegistryType;
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && !stored.p[bytes - 1]) bytes--;
        result.assign(stored.p, bytes);
        ApplyCipher(method, result, key, true);
        return 1;
    }
    if (t.subject.empty()) {
        SetStepError("%s needs a text to work on", name);
        return 0;
    }
    result = method == kCipherXor && !decrypt ? std::string(t.subject.c_str()) : t.subject;
    ApplyCipher(method, result, key, decrypt);
    if (method != kCipherXor) result.resize(strlen(result.c_str()));
    return 1;
}

int CountItems(const TextStep& t, std::string& result) {
    size_t patternLength = t.a.size() < kPatternLimit ? t.a.size() : kPatternLimit;
    int count = CountMatches(t.subject.data(), (int)t.subject.size(), t.a.data(), (int)patternLength,
                             Has(t.step.options, "SENSITIVE"));
    result = std::to_string(count);
    return 1;
}

int FindAction(const TextStep& t, std::string& result) {
    const char* options = t.step.options;
    bool binary = Has(options, "BINARY");
    int start = TextToInt(t.b.c_str());
    int end = atoi(t.c.c_str());
    size_t at = FindPosition(t.subject, t.a, start, end, binary, Has(options, " SENSITIVE"));
    result = std::to_string((unsigned long)at);
    return 1;
}

int RandomTextAction(const TextStep& t, std::string& result) {
    int length = TextToInt(t.subject.c_str());
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    if (GlobalMemoryStatusEx(&memory)) {
        unsigned long long half = memory.ullAvailPhys / 2;
        if ((unsigned long long)(length > 0 ? length : 0) > half) length = (int)half;
    }
    result = RandomText(length, t.step.options);
    return 1;
}

int NumberToWordsAction(const TextStep& t, std::string& result) {
    char plain[kNumberTextSize * 8];
    CopyText(plain, sizeof(plain), t.subject.c_str());
    LocaleNumberText(plain, sizeof(plain), kLocaleToPlain);
    char words[kWordsLimit + 1] = "";
    result = NumberToWords(plain, words, sizeof(words)) ? std::string(words) : std::string(t.subject.c_str());
    return 1;
}

int WeekdayAction(const TextStep& t, std::string& result) {
    SYSTEMTIME date = {};
    ParseDateTimeByLocale(t.subject.c_str(), "", &date, "");
    char name[80] = "";
    if (date.wMonth >= 1 && date.wMonth <= 12)
        LocaleDayMonthName(DayOfWeek(date.wYear, date.wMonth, date.wDay), kDayFull, name, sizeof(name));
    result = name;
    return 1;
}

// Date Add, Date Difference, Time Add, Time Difference.
int DateTimeAction(TextStep& t, std::string& result) {
    const Step& s = t.step;
    bool dates = Has(s.action, "DATE");
    const char* unitName = s.value2;
    const char* subject = t.subject.c_str();
    SYSTEMTIME first = {}, second = {};
    ParseDateTimeByLocale(dates ? subject : "", dates ? "" : subject, &first, unitName);

    int unit = kUnitDay;
    if (Has(unitName, "year")) unit = kUnitYear;
    else if (Has(unitName, "mon")) unit = kUnitMonth;
    else if (Has(unitName, "hour")) unit = kUnitHour;
    else if (Has(unitName, "minute")) unit = kUnitMinute;
    else if (Has(unitName, "second")) unit = kUnitSecond;

    if (Has(s.action, "Compar") || Has(s.action, "Diff")) {
        const char* other = t.a.c_str();
        ParseDateTimeByLocale(dates ? other : "", dates ? "" : other, &second, unitName);
        int difference = DateDifference(&first, &second, unit);
        result = std::to_string(difference);
        t.code = difference;
        return 1;
    }

    int count = TextToInt(t.c.c_str());
    if (Has(s.options, "Sub")) count = -count;
    SYSTEMTIME sum = {};
    if (!AddToDate(&first, &sum, unit, count)) {
        // A date that could not be read gives no result rather than a made-up one.
        WriteLog("    WARNING: \"%s\" could not be read as a %s", subject, dates ? "date" : "time");
        result.clear();
        return 1;
    }
    char text[kTimeTextSize] = "";
    if (dates) {
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &sum, nullptr, text, sizeof(text));
    } else {
        DWORD flags = LOCALE_NOUSEROVERRIDE;
        if (*subject && CountText(subject, ":") <= 2) flags |= TIME_NOSECONDS;
        if (first.wHour >= 13 && !strchr(subject, 'M')) flags |= TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER;
        GetTimeFormatA(LOCALE_USER_DEFAULT, flags, &sum, nullptr, text, sizeof(text));
    }
    result = text;
    return 1;
}

int FormatNumberAction(const TextStep& t, std::string& result) {
    const char* format = t.a.c_str();
    const char* subject = t.subject.c_str();
    char out[kFormatResultLimit + 1] = "";
    bool printfStyle = false;
    if (strchr(format, '%')) {
        for (const char* p = format; *p; p++)
            if (strchr("cdiuxefgsCDIUXEFGS", *p)) printfStyle = true;
    }
    if (!printfStyle) {
        if (*format) {
            FormatNumberPattern(0, subject, format, out, sizeof(out));
        } else {
            CopyText(out, sizeof(out), subject);
            LocaleNumberText(out, sizeof(out), kLocaleGrouping);
        }
        result = out;
        return 1;
    }
    bool integer = strstr(format, "%d") || strstr(format, "%lu") || strstr(format, "%ld") || strstr(format, "%x") ||
                   strstr(format, "%i") || strstr(format, "%c") ||
                   (strstr(format, "%0") && strpbrk(format, "dxXc"));
    if (!integer && strpbrk(format, "hH")) {
        // A hexadecimal subject: its value in decimal (the format itself is not used).
        result = std::to_string((int)ParseHex(subject));
        return 1;
    }
    // A format from the script is never handed to printf as it stands: it must hold exactly one
    // conversion, and the argument given is the one that conversion reads.
    if (!FormatConversion(format)) {
        SetStepError("The number format \"%s\" is not usable: it must hold exactly one conversion such as %%d, "
                     "%%x, %%.2f or %%s",
                     format);
        return 0;
    }
    double number = 0;
    char letter = FormatConversion(format);
    if (strchr("feEgGaA", letter)) number = EvaluateFormula(subject, nullptr, 0);
    result = ApplyConversion(format, TextToInt(subject), number, subject, kFormatResultLimit);
    return 1;
}

// Runs the operation that the action name chooses; 0 when the step fails.
int RunTextOperation(TextStep& t, std::string& result) {
    const Step& s = t.step;
    const char* a = s.action;
    const char* options = s.options;
    result = t.subject;
    if (Has(a, "ENCRYPT")) return EncryptOrDecrypt(t, false, result);
    if (Has(a, "DECRYPT")) return EncryptOrDecrypt(t, true, result);
    if (Has(a, "SORT")) {
        result = SortText(t.subject.c_str(), t.a.c_str(), options);
        return 1;
    }
    if (Has(a, "BINARY")) {
        result = BinaryDataText(t.subject, options);
        return 1;
    }
    if (Has(a, "LENGTH")) {
        result = std::to_string((int)t.subject.size());
        return 1;
    }
    if (Has(a, "COUNT")) return CountItems(t, result);
    if (Has(a, "FIND") && !Has(a, "FIND TEXT")) return FindAction(t, result);
    if (Has(a, "SUB")) {
        result = SubStringPiece(t.subject.c_str(), t.a.c_str(), TextToInt(t.b.c_str()), Has(options, "Sensi"),
                                Has(options, "Quote"));
        return 1;
    }
    if (Has(a, "MID")) {
        result = MidText(t.subject.c_str(), TextToInt(t.b.c_str()), TextToInt(t.a.c_str()));
        return 1;
    }
    if (Has(a, "CHOP")) {
        result = ChopText(t.subject.c_str(), t.a.c_str(), options);
        return 1;
    }
    if (Has(a, "INSERT")) {
        result = InsertAt(t.subject.c_str(), TextToInt(t.a.c_str()), t.b.c_str());
        return 1;
    }
    if (_stricmp(a, "REPLACE") == 0) {
        bool exact = Has(options, "CASE SENSITIVE") || Has(options, "BINARY");
        result = ReplaceBytes(t.subject, t.a, t.b, exact, Has(options, "FIRST"));
        return 1;
    }
    if (Has(a, "RANDOM TEXT")) return RandomTextAction(t, result);
    if (Has(a, "CONTAIN")) {
        result = ContainsResult(t.subject.c_str(), t.a.c_str(), options);
        return 1;
    }
    if (Has(a, "FIND TEXT")) {
        result = FindTextRest(t.subject.c_str(), t.a.c_str(), Has(options, "Sensi"));
        return 1;
    }
    if (Has(a, "CASE")) {
        result = ChangeCaseText(t.subject.c_str(), options);
        return 1;
    }
    if (Has(a, "TRIM")) {
        result = TrimByOptions(t.subject.c_str(), t.a.c_str(), s.value2, options);
        return 1;
    }
    if (Has(a, "PAD")) {
        result = PadText(t.subject.c_str(), t.b.c_str(), TextToInt(t.a.c_str()), Has(options, "Front"));
        return 1;
    }
    if (Has(a, "LEFT")) {
        result = LeftText(t.subject.c_str(), TextToInt(t.a.c_str()));
        return 1;
    }
    if (Has(a, "RIGHT")) {
        result = RightText(t.subject.c_str(), TextToInt(t.a.c_str()));
        return 1;
    }
    if (Has(a, "FORMAT")) return FormatNumberAction(t, result);
    if (Has(a, "Word")) return NumberToWordsAction(t, result);
    if (Has(a, "RANDOM NUMBER")) {
        result = std::to_string(RandomInRange(TextToInt(t.subject.c_str()), TextToInt(t.a.c_str())));
        return 1;
    }
    if (Has(a, "Ticks")) {
        char text[128];
        DurationText(ParseInt64(t.subject.c_str()), text, sizeof(text));
        result = text;
        return 1;
    }
    if (Has(a, "Weekday")) return WeekdayAction(t, result);
    if (Has(a, "DATE") || Has(a, "TIME")) return DateTimeAction(t, result);
    return 1;
}

int RunTextStep(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    TextStep t{slot, step, s, "", "", "", ""};
    int flags = Has(s.options, "No Variable Expansion") ? kExpandNone : 0;
    // Format actions take their format exactly as written: a "%" in it is no variable.
    t.a = Has(s.action, "FORMAT") ? std::string(s.value1) : Expand(t, s.value1, flags);
    t.b = Expand(t, s.value2, flags);
    t.c = Expand(t, s.value3, flags);
    if (t.c.size() > kOperandCLimit) t.c.resize(kOperandCLimit);
    t.subject = Expand(t, s.text, flags);

    std::string result;
    if (!RunTextOperation(t, result)) return 0;
    // Only Replace may leave zero bytes in a text result; they are kept visible as escapes.
    if (_stricmp(s.action, "REPLACE") == 0 && result.size() != strlen(result.c_str()))
        result = ZeroBytesAsEscapes(result);
    if (!s.output[0]) WriteLog("    WARNING: No \"Save Output\" option chosen!  Function will have no effect");
    int saved = SaveStepOutput(slot, step, result.data(), (int)result.size());
    if (saved == 0) return 0;
    if (saved < 0) return -1;
    return t.code > 0 ? t.code : 1;
}

// Texts of any size are built in memory; running out of it fails the step, as a working
// buffer that cannot be allocated does in every other action.
int RunTextAction(int slot, int step) {
    try {
        return RunTextStep(slot, step);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    SetStepError("Insufficient memory available");
    return 0;
}

}  // namespace

int RunDataAction(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    const char* a = gSlots[slot].steps[step].action;
    if (Has(a, "Registry")) return RunRegistryAction(slot, step);
    if (Has(a, " INI")) return RunIniAction(slot, step);
    if (Has(a, "ADMINISTRATOR") || Has(a, "Data Source") || Has(a, "SQL") || Has(a, "Get Column") ||
        Has(a, "Get Tables"))
        return RunDatabaseAction(slot, step);
    return RunTextAction(slot, step);
}
