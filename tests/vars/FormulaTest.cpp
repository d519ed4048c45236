// Formula evaluator: preparation, precedence and associativity, operators, limits and error texts.
#include "vars/Formula.h"
#include "vars/Formatting.h"
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

// Evaluates formula strings and checks the two answers EvaluateFormula gives: the number it
// returns and the text it writes. Eval joins both in a Result. ExpectNumbers runs the number
// tables and derives the expected text from the number through Printed, so those tables pin the
// text as well. A number other than zero carries its printed digits, a zero carries an empty text,
// and a text or error result has the number 0.
struct Result {
    double number;
    std::string text;
};

// The buffer is about twice the 4095 characters an operand may have, so long results are not cut
// here.
Result Eval(const std::string &formula) {
    char text[8192];
    double number = EvaluateFormula(formula.c_str(), text, sizeof(text));
    return {number, text};
}

// The text a non-zero number result carries.
std::string Printed(double x) {
    char text[kNumberTextSize];
    // Fifteen digits must match the precision the evaluator prints with, or results such as 1/3
    // would differ in length.
    FormatNumber(text, sizeof(text), x, 15);
    return text;
}

struct NumberCase {
    const char *formula;
    double expected;
};

// The number may differ by 1e-9, but the text must match exactly.
void ExpectNumbers(const NumberCase *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        Result r = Eval(cases[i].formula);
        EXPECT_NEAR(cases[i].expected, r.number, 1e-9) << cases[i].formula << " -> " << r.text;
        // Zero has an empty text. Rows such as "=10/0" therefore also prove that no error text was
        // written.
        std::string expectedText = cases[i].expected == 0 ? "" : Printed(cases[i].expected);
        EXPECT_EQ(expectedText, r.text) << cases[i].formula;
    }
}

// Powers group from the right: 2^3^2 is 2^9, or 512. A sign binds tighter than a power, so -2^2 is
// 4. Two minus signs before an operand subtract a negative, giving 8 for 5--3, but at the end they
// lower the value by one. Bit operators come after arithmetic: 6-2-1&7 is 3&7, which is 3.
TEST(Formula, PrecedenceAndAssociativity) {
    const NumberCase cases[] = {
        {"=1+2*3", 7},     {"=(1+2)*3", 9}, {"=2^3^2", 512},  {"=-2^2", 4},     {"=2*-3", -6},    {"=5--3", 8},
        {"=5++", 6},       {"=5--", 4},     {"=10-2-3", 5},   {"=100/10/2", 5}, {"=2*3^2", 18},   {"=(2*3)^2", 36},
        {"=2^-1", 0.5},    {"=--5", 5},     {"=5*--3", 15},   {"=-(3+4)", -7},  {"=7%3", 1},      {"=2^3%5", 3},
        {"=1+2*3-4/2", 5}, {"=1+1=2", 1},   {"=1<2&&2<3", 1}, {"=1>2||2<3", 1}, {"=1>2||2>3", 0}, {"=!0", 1},
        {"=!5", 0},        {"=!!7", 1},     {"=3&6|8", 10},   {"=6-2-1&7", 3},  {"=1.5*2", 3},    {"=.5+.25", 0.75},
        {"=0", 0},
    };
    ExpectNumbers(cases, sizeof(cases) / sizeof(cases[0]));
}

// Division and remainder by zero give 0 without an error text, and so does the root of -8, which
// has no real result in pow. A quoted "5" counts as 0 in a sum. Text comparison respects case.
TEST(Formula, OperatorsOnNumbersAndTexts) {
    const NumberCase numbers[] = {
        {"=10/0", 0},
        {"=7%0", 0},
        {"=6&3", 2},
        {"=3|4", 7},
        {"=5~1", 4},
        {"=3>2", 1},
        {"=3<2", 0},
        {"=2>=2", 1},
        {"=2<=1", 0},
        {"=2<>3", 1},
        {"=2!=2", 0},
        {"=2==2", 1},
        {"=2=2", 1},
        {"=(\"b\">\"a\")", 1},
        {"=(\"abc\"=\"ABC\")", 0},
        {"=(\"abc\"=\"abc\")", 1},
        {"=(\"a\"<\"b\")", 1},
        {"=\"5\"+1", 1},
        {"=(-8)^(1/3)", 0},
        {"=A(-5)", 5},
    };
    ExpectNumbers(numbers, sizeof(numbers) / sizeof(numbers[0]));

    // The & operator works on bits between two numbers, but joins as soon as one side is a text.
    struct TextCase {
        const char *formula;
        const char *expected;
    } texts[] = {
        {"=\"ab\"&\"cd\"", "abcd"},
        {"=\"n=\"&5", "n=5"},
        {"=\"x\"&0", "x"}, // 0 cannot be told from an empty text
        {"=\"a\"&1.5&\"b\"", "a1.5b"},
        {"=UPPER(x)&5", "X5"}, // a number joins a text even without a quote in the formula
        {"='single'&\"double\"", "singledouble"},
        {"=(\"it's\")", "it's"},
    };
    for (const TextCase &c : texts) {
        Result r = Eval(c.formula);
        EXPECT_EQ(c.expected, r.text) << c.formula;
        EXPECT_EQ(0, r.number) << c.formula;
    }
}

// Names in braces become virtual key codes, without regard to case: {Z}-{A} is 90-65. The minus in
// {Num-} belongs to the name. "={Enter}" on its own is left as plain text, so such names get +0 or
// parentheses here to be evaluated.
TEST(Formula, KeyNamesAndTruthValues) {
    const NumberCase cases[] = {
        {"=TRUE()+1", 2},   {"=FALSE()", 0},      {"=true()*5", 5},   {"={Enter}+0", 13},       {"={enter}+0", 13},
        {"={F12}", 123},    {"={F1}", 112},       {"={Num9}", 105},   {"=({ScrollLock})", 145}, {"=({a})", 65},
        {"=({Z}-{A})", 25}, {"={Delay=1000}", 3}, {"={Num-}+0", 109},
    };
    ExpectNumbers(cases, sizeof(cases) / sizeof(cases[0]));
}

// Outside quotes a run of blanks shrinks to one and blanks at the ends go, so the bare "hello
// world" has length 11. A missing closing parenthesis is supplied at the end; a surplus one closes
// over what stands before it, making 1+2)*3 equal 9. The character \x02 works as a quote.
TEST(Formula, BlanksQuotesAndBareWords) {
    const NumberCase numbers[] = {
        {"= 1 + 2", 3},
        {"=\t1\r\n*2", 2},
        {"=1_000+1", 1001},
        {"=LEN( hello   world )", 11},
        {"=LEN(\"a, b\")", 4},
        {"=LEN(\"(x)\")", 3},
        {"=LEN(abc)", 3},
        {"=5;", 5},
        {"=(1+2", 3},
        {"=1+2)*3", 9},
        {"=LEN(\x02"
         "a,b\x02)",
         3},
        {"=\x02\x02"
         "5",
         5},
        {"=len(\"abc\")", 3},
    };
    ExpectNumbers(numbers, sizeof(numbers) / sizeof(numbers[0]));

    // Several literals are split after \x02 because C++ would read a following hexadecimal digit,
    // such as the a of "abc", as part of the escape.
    struct TextCase {
        const char *formula;
        const char *expected;
    } texts[] = {
        {"=UPPER(hello world)", "HELLO WORLD"},
        {"=UPPER(a-b)", "A-B"}, // a bare word is text: its minus is no operator
        {"=UPPER(a  b )", "A B"},
        {"=UPPER(\"  keep  \")", "  KEEP  "},
        {"=A1+B1", "A1+B1"},
        {"=\x02"
         "abc\x02&\x02"
         "def\x02",
         "abcdef"},
        {"=IF(LEN(\"abcd\")>3,\"long\",\"short\")", "long"},
        {"=IF(LEN(\"ab\")>3,\"long\",\"short\")", "short"},
    };
    for (const TextCase &c : texts)
        EXPECT_EQ(c.expected, Eval(c.formula).text) << c.formula;
}

// A comparison of two quoted texts is returned as it stands; the same comparison inside
// parentheses gives 1 in the operator table.
TEST(Formula, TextsWithoutFormulaCharactersStayUnchanged) {
    struct Case {
        const char *formula;
        const char *expected;
    } cases[] = {{"=abc", "=abc"},
                 {"plain words", "plain words"},
                 {"", ""},
                 {"=\"b\">\"a\"", "=\"b\">\"a\""},
                 {"={Enter}", "={Enter}"}};
    for (const Case &c : cases) {
        Result r = Eval(c.formula);
        EXPECT_EQ(c.expected, r.text);
        EXPECT_EQ(0, r.number);
    }
    char untouched[4] = "xyz";
    // The number is returned even when there is no room for a text, and with size 0 the buffer is
    // not touched.
    EXPECT_EQ(3, EvaluateFormula("=1+2", nullptr, 0));
    EXPECT_EQ(3, EvaluateFormula("=1+2", untouched, 0));
    EXPECT_STREQ("xyz", untouched);
    // Three bytes hold two characters and the terminator.
    char small[3];
    EvaluateFormula("=UPPER(\"abcdef\")", small, sizeof(small));
    EXPECT_STREQ("AB", small);
}

// Messages use the main name of a function, so CEIL reports CEILING. A single trailing minus is a
// subtraction lacking its right side. In the nested sum no addition can run before the innermost
// parenthesis is read, so ten operands wait at once, one more than fit.
TEST(Formula, ErrorTexts) {
    struct Case {
        const char *formula;
        const char *expected;
    } cases[] = {
        {"=MID(\"abc\",2)", "Formula Error: \"MID\" requires 3 parameters"},
        {"=5-", "Formula Error: \"-\" requires 2 parameters"},
        {"=5=", "Formula Error: \"=\" requires 2 parameters"},
        {"=5<>", "Formula Error: \"<>\" requires 2 parameters"},
        {"=SQRT()", "Formula Error: \"SQRT\" requires 1 parameters"},
        {"=CEIL()", "Formula Error: \"CEILING\" requires 1 parameters"},
        {"=REPLACE(\"a\",1,1)", "Formula Error: \"REPLACE\" requires 4 parameters"},
        {"=IF(1,2)", "Formula Error: \"IF\" requires 3 parameters"},
        {"=1+(2+(3+(4+(5+(6+(7+(8+(9+(10)))))))))", "Formula Error: Too many nested parameters/calculations"},
        {"=MAX(1,2,3,4,5,6,7,8,9,10)", "Formula Error: Too many nested parameters/calculations"},
    };
    for (const Case &c : cases) {
        Result r = Eval(c.formula);
        EXPECT_EQ(c.expected, r.text) << c.formula;
        EXPECT_EQ(0, r.number) << c.formula;
    }
    // Nine nested operands still fit the stack.
    EXPECT_EQ(45, Eval("=1+(2+(3+(4+(5+(6+(7+(8+(9))))))))").number);
}

// An operand may have 4095 characters, quoted or bare; a longer one gives an error text and is not
// cut.
TEST(Formula, OperandAndTokenLimits) {
    std::string big(5000, 'x');
    Result r = Eval("=LEN(\"" + big + "\")");
    EXPECT_EQ("Parameter too big", r.text);
    EXPECT_EQ(0, r.number);
    EXPECT_EQ("Parameter too big", Eval("=LEN(" + big + ")").text);
    EXPECT_EQ(4095, Eval("=LEN(\"" + std::string(4095, 'y') + "\")").number);

    // 64 terms make 127 postfix tokens: evaluated. 65 terms need 129: refused rather than cut.
    std::string sum = "=1";
    // The sum is flat: each plus is applied before the next term arrives, so the operand stack
    // stays shallow and the token count alone sets the limit.
    for (int i = 1; i < 64; i++)
        sum += "+1";
    EXPECT_EQ(64, Eval(sum).number);
    sum += "+1";
    r = Eval(sum);
    EXPECT_EQ("Formula Error: Too many nested parameters/calculations", r.text);
    EXPECT_EQ(0, r.number);
}

// The returned number keeps full precision while the text is limited to fifteen digits, so the two
// are checked separately.
TEST(Formula, ResultTextOfNumbers) {
    Result third = Eval("=1/3");
    EXPECT_EQ(Printed(1.0 / 3), third.text);
    EXPECT_NEAR(1.0 / 3, third.number, 1e-15);
    Result zero = Eval("=1-1");
    EXPECT_EQ("", zero.text); // a zero result has an empty text; the expander prints "0"
    EXPECT_EQ("1234567", Eval("=1234567").text);
    EXPECT_EQ("12.5", Eval("=12.50").text);
}

TEST(Formula, EvaluateMathReadsCoordinatePairs) {
    SetEnvironmentVariableA("FORMULA_MATH_X", "15");
    struct Case {
        const char *text;
        int first, second;
    } cases[] = {
        {"100, 200", 100, 200},
        {"10*2,x", 20, 0},
        {"-5,7", -5, 7},
        {"(3+4)*2, 9/2", 14, 4},
        {"x=12, y-3", 12, -3},
        {"7.9*1,-7.9*1", 7, -7},
        {"", 0, 0},
        {"42", 42, 0},
        {"%FORMULA_MATH_X%+5, 1", 20, 1},
    };
    for (const Case &c : cases) {
        // The start value -99 shows that both outputs are written, even for an empty text.
        int first = -99, second = -99;
        EXPECT_EQ(1, EvaluateMath(c.text, &first, &second));
        EXPECT_EQ(c.first, first) << c.text;
        EXPECT_EQ(c.second, second) << c.text;
    }
    // A null value removes the variable from the process environment, so later tests do not see
    // it.
    SetEnvironmentVariableA("FORMULA_MATH_X", nullptr);
}

} // namespace
