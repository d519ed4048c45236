// Image steps end to end: runner.exe finds the test target's button by its picture and clicks it,
// waits for it and tests it with IF steps, tests pixels, and captures the screen to a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "E2eRunHelpers.h"
#include "TargetDriver.h"
#include "TestSupport.h"
#include "desktop/ImageSearch.h"

namespace {

std::string Output(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }

}  // namespace

TEST(ImageEndToEnd, ClickOnImageFindsTheButtonByItsPicture) {
    TargetApp app;
    std::string title = UniqueTitle("Image Target");
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\""));
    SetForegroundWindow(app.main);
    Sleep(300);
    HWND button = app.Control(kIdPressMe);
    RECT r;
    GetWindowRect(button, &r);
    // The button's picture, inside its edges (a focus frame may come and go around it).
    std::string dir = MakeTempDir("e2eimage");
    std::string picture = dir + "\\pressme.bmp";
    RECT inner = {r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
    ASSERT_GT(CaptureImage(nullptr, &inner, picture.c_str(), 0, 0), 0);
    uint32_t pixel = ScreenPixel(inner.left, inner.top);
    char colour[16], point[32];
    snprintf(colour, sizeof colour, "%02X%02X%02X", pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF);
    snprintf(point, sizeof point, "%ld, %ld", inner.left, inner.top);
    std::string capture = dir + "\\screen.bmp";

    ScriptRun run = RunScript(
        "e2eimage",
        {
            StepXml("Use Window", Tag("text", title) + Tag("options", "Exact Title,Activate")),
            StepXml("Wait for Image", Tag("text", picture) + Tag("value1", "0") + Tag("timeout", "5")),
            StepXml("IF Image is Visible", Tag("text", picture) + Tag("value1", "0") + Tag("options", "Quick") +
                                            Output("seen")),
            StepXml("IF Pixel Equals", Tag("text", colour) + Tag("value1", point) + Tag("options", "Quick")),
            StepXml("Set Variable", Tag("text", "yes") + Output("pixel")),
            StepXml("Click on Image", Tag("text", picture) + Tag("value1", "0") + Output("corner")),
            StepXml("Image Capture", "<output value=\"" + capture + "\">File</output>"),
            StepXml("IF Image is Visible", Tag("text", "F0F*4096,") + Tag("value1", "0")),
            StepXml("Set Variable", Tag("text", "wrong") + Output("white")),
            StepXml("END IF"),
        },
        2);
    ASSERT_EQ(0u, run.result.exitCode) << run.result.log;
    char corner[32];
    snprintf(corner, sizeof corner, "%ld, %ld", inner.left, inner.top);
    EXPECT_EQ(corner, Variable(run, "corner")) << run.result.log;
    EXPECT_EQ(corner, Variable(run, "seen"));
    EXPECT_EQ("yes", Variable(run, "pixel")) << run.result.log;
    EXPECT_EQ("<missing>", Variable(run, "white")) << run.result.log;
    EXPECT_TRUE(app.WaitFor("command id=103 code=0", 3000));
    EXPECT_NE(std::string::npos, run.result.log.find("    Searching for image (#1) \"" + picture + "\""));
    // The capture of the whole screen is a BMP of the screen's size.
    std::string bytes = ReadFileText(capture);
    ASSERT_GT(bytes.size(), 54u);
    int32_t w = 0, h = 0;
    memcpy(&w, &bytes[18], 4);
    memcpy(&h, &bytes[22], 4);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), w);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), h);
}

// A recording of a click into the target's edit and two keys, played back with both methods;
// the Software method falls back to the Hardware one where the journal hook is refused. As in a
// real recording the pointer moves in several events before the click (on Wine's desktop a single
// jump may be undone by pointer events still queued for the window it left).
TEST(RecordingEndToEnd, PlayedEventsArriveInTheTarget) {
    for (const char* method : {"Hardware", "Software"}) {
        TargetApp app;
        std::string title = UniqueTitle("Recording Target");
        ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\""));
        SetForegroundWindow(app.main);
        Sleep(300);
        RECT r;
        GetWindowRect(app.Control(kIdEdit), &r);
        int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        char recording[400];
        snprintf(recording, sizeof recording,
                 "[512 %d %d 1000][512 %d %d 1200][512 %d %d 1400][513 %d %d 1500][514 %d %d 1550]"
                 "[256 16 81 1700][257 16 81 1750][256 17 87 1800][257 17 87 1850]",
                 y - 5, x - 5, y, x, y, x, y, x, y, x);
        ScriptRun run = RunScript("e2erecording",
                                  {
                                      StepXml("Use Window", Tag("text", title) + Tag("options", "Exact Title,Activate")),
                                      StepXml("Recording", Tag("text", recording) + Tag("options", method)),
                                      StepXml("Recording", Tag("text", "no events here") + Tag("options", method) +
                                                            "<onfail>Ignore Error</onfail>"),
                                  },
                                  1);
        ASSERT_EQ(0u, run.result.exitCode) << run.result.log;
        std::string report;
        for (const std::string& line : app.Lines()) report += line + "\n";
        EXPECT_TRUE(app.WaitFor("mouse id=101 *down*", 3000)) << method << "\n" << report;
        EXPECT_TRUE(app.WaitFor("keydown id=101 vk=81", 3000)) << method;
        EXPECT_TRUE(app.WaitFor("keyup id=101 vk=87", 3000)) << method;
        EXPECT_NE(std::string::npos, run.result.log.find(std::string("    (using \"") + method + "\" recording method)"));
        EXPECT_NE(std::string::npos, run.result.log.find("    Failure Mode: Ignore Error")) << run.result.log;
        if (std::string(method) == "Software" &&
            run.result.log.find("    Journal playback hook ") == std::string::npos)
            ADD_FAILURE() << "the journal hook was accepted here; check the hook path instead:\n" << run.result.log;
    }
}
