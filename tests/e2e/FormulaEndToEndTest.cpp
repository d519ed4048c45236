// Formulas end to end: step texts beginning with "=" expanded and evaluated by runner.exe, with
// variable values inserted into them, checked through the user variables the steps store.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include "TestSupport.h"

namespace {

// Makes a formula fit to stand inside an XML element, since formulas use quotes, & and > as
// operators. The result goes into a new string character by character, so the & of an inserted
// entity is not escaped again.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// A user variable the run left under the test's product key.
std::string UserVariable(const std::string &productKey, const char *name) {
    // The result is "(missing)" for a value that does not exist, is not a string, or does not fit
    // in the 4096 bytes with its ending zero.
    char value[4096] = "";
    DWORD size = sizeof(value);
    std::string key = "SOFTWARE\\" + productKey + "\\UserVariables";
    if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "(missing)";
    return value;
}

std::string SetVariable(const char *name, const std::string &text) {
    return "<action>Set Variable</action><text>" + Escaped(text) + "</text><output value=\"" + name +
           "\">Variable</output>";
}

TEST(FormulaEndToEnd, StepTextsAreEvaluatedWithTheirVariables) {
    // Some results follow from the evaluator's own rules. Powers group from the right, so 2^3^2 is
    // 2^9 = 512. A leading minus binds before the power, so -5^2 is 25. Division by zero gives 0
    // rather than an error. 10.555*1.2 is 12.666, rounded to 12.67. The "nested" case has nine
    // levels of brackets, which is over the limit.
    struct Case {
        const char *name;
        const char *formula;
        const char *expected;
    } cases[] = {
        {"rounded", "=ROUND(%price*1.2,2)", "12.67"},
        {"size", "=IF(LEN(%name)>3,\"long\",\"short\")", "long"},
        {"joined", "=%name&\"-\"&%count", "Alexander-5"},
        {"upper", "=UPPER(%name)", "ALEXANDER"},
        {"zipstart", "=LEFT(%zip,2)", "12"},
        {"serial", "=DATE(2009,3,15)", "39887"},
        {"year", "=YEAR(DATEVALUE(\"15 March 2009\"))", "2009"},
        {"ratio", "=10/0", "0"},
        {"power", "=2^3^2", "512"},
        {"negated", "=-%count^2", "25"},
        {"words", "=NUM2WORDS(%count*3)", "Fifteen"},
        {"nested", "=1+(2+(3+(4+(5+(6+(7+(8+(9+(10)))))))))", "Formula Error: Too many nested parameters/calculations"},
        {"missing", "=MID(\"abc\",2)", "Formula Error: \"MID\" requires 3 parameters"},
    };
    // The inputs come first because steps run in order and the formulas insert these values.
    std::vector<std::string> steps = {
        SetVariable("price", "10.555"),
        SetVariable("name", "Alexander"),
        SetVariable("count", "5"),
        SetVariable("zip", "12345"),
    };
    // Each case stores its result in a variable named after it, so case names must differ from
    // each other and from the four inputs.
    for (const Case &c : cases)
        steps.push_back(SetVariable(c.name, c.formula));

    RunnerSetup setup;
    setup.productKey = UniqueProductKey("e2eformula");
    setup.timeoutMs = 30000;
    std::string dir = PrepareRunner(setup, "e2eformula");
    WriteScript(dir, "formula.xml", ScriptText(steps));
    RunnerResult result = FinishRunner(StartRunner(dir, "-r formula.xml"), dir, setup.timeoutMs);
    std::vector<std::string> lines = SplitLines(result.log);
    // Formula errors are stored as the variable's text and do not stop the run, so it has to
    // complete even with the two cases that expect one.
    ASSERT_NE(FindLine(lines, "Run Completed*"), -1) << result.log;
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, UserVariable(setup.productKey, c.name)) << c.formula;
    // The variables live under this key, so it can be deleted only after they have been compared.
    DeleteProductKey(setup.productKey);
}

} // namespace
