// Serial port actions over a pty pair that serial_bed.sh links as two COM ports of the prefix:
// the step uses port A, the test plays the device at the other end through port B.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "system/SerialPort.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

namespace {

// Runs the serial send and receive steps through the engine and compares what each returns, logs
// and stores with what passes at the other end of the line. SerialTest::Run works port A on the
// test's own thread and returns only when the step is over, so where the peer must act meanwhile,
// a second thread does it. FarEnd is opened before the step, since opening it discards bytes
// waiting on the line. Run state, error text and memory variable {1} are globals, which SetUp
// resets.
constexpr int kHardware = 15;

// Empty when the variable is missing or too long: the call returns 0 for the first and the size it
// needs, at least 64 here, for the second, so `value` is used only when it holds the whole text.
std::string Env(const char* name) {
    char value[64] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    return n && n < sizeof(value) ? value : "";
}

// The peer end of the line: port B, read without waiting.
class FarEnd {
public:
    FarEnd() {
        char error[512] = "";
        port_ = OpenSerialPort(false, Env("SERIAL_PORT_B").c_str(), 9600, 8, kParityNone, 1, 1, error, sizeof(error));
        error_ = error;
        if (port_ == INVALID_HANDLE_VALUE) return;
        // MAXDWORD with zero totals makes ReadFile return at once with the bytes already received,
        // possibly none; Read relies on this to keep its own quiet time.
        COMMTIMEOUTS t = {MAXDWORD, 0, 0, 0, 0};
        SetCommTimeouts(port_, &t);
        PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~FarEnd() {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    }
    bool Open() const { return port_ != INVALID_HANDLE_VALUE; }
    const std::string& Error() const { return error_; }
    // Everything that arrives until `count` bytes are there or `quietMs` pass without a byte.
    std::string Read(size_t count, DWORD quietMs) {
        std::string data;
        DWORD last = GetTickCount();
        // The quiet time restarts with each piece, so it limits the gap between bytes, not the
        // whole read. The unsigned subtraction stays right when the tick count wraps.
        while (data.size() < count && GetTickCount() - last < quietMs) {
            char piece[4096];
            DWORD got = 0;
            if (ReadFile(port_, piece, sizeof(piece), &got, nullptr) && got) {
                data.append(piece, got);
                last = GetTickCount();
            } else {
                Sleep(5);
            }
        }
        return data;
    }
    bool Write(const std::string& data) {
        DWORD written = 0;
        return WriteFile(port_, data.data(), (DWORD)data.size(), &written, nullptr) && written == data.size();
    }

private:
    HANDLE port_ = INVALID_HANDLE_VALUE;
    std::string error_;
};

class SerialTest : public ::testing::Test {
protected:
    SerialTest() : fixture_("serial", 1) {}
    void SetUp() override {
        ASSERT_FALSE(Env("SERIAL_PORT_A").empty()) << "run through serial_bed.sh";
        port_ = Env("SERIAL_PORT_A") + ":";
        gRun.perRun = PerRunState();
        StepErrorText[0] = 0;
        FreeMemoryVariable(1);
    }
    void TearDown() override { FreeMemoryVariable(1); }
    // One serial step on port A (or `port`), its result going to memory variable {1}.
    int Run(const char* action, const std::string& text, const char* timeout = "", const char* baud = "9600",
            const char* parity = "None", const char* flow = "Hardware", const char* port = nullptr) {
        // The text passes as a C string and would end at a zero byte, so a test writes that byte
        // as {\00}.
        FillSlot({TestStep{action, kHardware, text.c_str(), 0, "", port ? port : port_.c_str(), "", timeout}});
        Step& s = gSlots[0].steps[0];
        CopyText(s.value2, sizeof(s.value2), baud);
        CopyText(s.value3, sizeof(s.value3), "8");
        CopyText(s.value4, sizeof(s.value4), parity);
        CopyText(s.value5, sizeof(s.value5), "1");
        CopyText(s.value6, sizeof(s.value6), flow);
        CopyText(s.output, sizeof(s.output), "Variable");
        CopyText(s.output_option, sizeof(s.output_option), "{1}");
        StepErrorText[0] = 0;
        return RunHardwareAction(0, 0);
    }
    // Uses the stored length, not a terminator, so received zero bytes survive.
    static std::string Received() {
        int length = 0;
        const char* data = GetMemoryVariable(1, &length);
        return data ? std::string(data, (size_t)length) : "<none>";
    }
    int Count(const std::string& pattern) const {
        int n = 0;
        for (const std::string& l : fixture_.LogLines()) n += LineMatches(pattern, l);
        return n;
    }
    std::string port_;
    EngineFixture fixture_;
};

TEST_F(SerialTest, SentBytesArriveExactly) {
    FarEnd peer;
    ASSERT_TRUE(peer.Open()) << peer.Error();

    ASSERT_EQ(Run("Serial Port Send", "Hello, port!{\\00}{\\r\\n}"), 1) << StepErrorText;
    // 12 characters, a zero byte, CR and LF make 15; the explicit length keeps the zero from
    // ending the expected string.
    EXPECT_EQ(peer.Read(15, 2000), std::string("Hello, port!\0\r\n", 15));
    EXPECT_EQ(Count("    Opening Serial Port on " + port_.substr(0, port_.size() - 1) + "...  9600, 8, None, 1, Hardware"), 1);
    EXPECT_EQ(Count("    Transmission Complete: 15 Total Bytes"), 1);

    // Nothing to send: the step succeeds and nothing arrives.
    ASSERT_EQ(Run("Serial Port Send", ""), 1) << StepErrorText;
    EXPECT_EQ(peer.Read(1, 300), "");
    EXPECT_EQ(Count("    Transmitting 0 bytes..."), 1);

    // A text that names a file sends the file's bytes: 1 MB of every byte value.
    std::string bytes(1048576, '\0');
    unsigned x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest byte of this generator repeats every 256 steps
        // and a shifted block could go unnoticed.
        c = (char)(x >> 16);
    }
    std::string file = MakeTempDir("serial") + "\\payload.bin";
    ASSERT_TRUE(WriteFileText(file, bytes));
    std::string arrived;
    // The peer has to empty the line while Run is still sending, as a megabyte cannot be counted
    // on to fit the buffers.
    std::thread reader([&] { arrived = peer.Read(bytes.size(), 5000); });
    // The result is checked after the join, since leaving the test with a joinable thread would
    // terminate the program.
    int sent = Run("Serial Port Send", file, "", "115200");
    reader.join();
    EXPECT_EQ(sent, 1) << StepErrorText;
    ASSERT_EQ(arrived.size(), bytes.size());
    EXPECT_TRUE(arrived == bytes);
    EXPECT_EQ(Count("    Transmission Complete: 1048576 Total Bytes"), 1);
}

TEST_F(SerialTest, BlocksFollowTheBaudRate) {
    FarEnd peer;
    ASSERT_TRUE(peer.Open()) << peer.Error();
    gRun.logLevel = 2;
    struct Case {
        const char* baud;
        int blocks;  // 1000 bytes in blocks of baud / 8, at most 512
    };
    // 1200 / 8 = 150 bytes a block, so 1000 bytes take six full blocks and one of 100. 9600 / 8 =
    // 1200 is cut to 512, which gives 512 + 488.
    const Case cases[] = {{"1200", 7}, {"9600", 2}};
    for (const Case& c : cases) {
        // Block lines of the previous rate are in the log too, so only the increase counts.
        int before = Count("    Write Serial Port...");
        ASSERT_EQ(Run("Serial Port Send", std::string(1000, 'x'), "", c.baud), 1) << StepErrorText;
        EXPECT_EQ(Count("    Write Serial Port...") - before, c.blocks) << c.baud;
        EXPECT_EQ(peer.Read(1000, 2000).size(), 1000u) << c.baud;
    }
    gRun.logLevel = 1;
}

TEST_F(SerialTest, ReceivedBytesAreStored) {
    FarEnd peer;
    ASSERT_TRUE(peer.Open()) << peer.Error();
    // The 26 bytes are 22 of text, then 0x00, 0xFF, 0x11 and 0x13. The last two are XON and XOFF,
    // which must arrive as data under hardware flow control.
    std::string message("data from the peer end\0\xff\x11\x13!", 26);
    std::thread writer([&] {
        Sleep(300);
        peer.Write(message);
    });
    int count = Run("Serial Port Receive", "", "1");
    writer.join();
    EXPECT_EQ(count, (int)message.size()) << StepErrorText;
    EXPECT_TRUE(Received() == message);
    EXPECT_EQ(Count("    Receiving Serial Transmission..."), 1);
    EXPECT_EQ(Count("    26 Total bytes received during serial transmission"), 1);

    // Data that keeps coming holds the receive open past its time until a quiet second.
    std::string expected;
    // Pieces go out about 0.5, 1.0, 1.5, 2.0 and 2.5 s after the start. The receive time of 1 s
    // runs out early, but the gaps stay under a second, so all 40 bytes belong to one receive.
    std::thread slow([&] {
        for (int i = 0; i < 5; i++) {
            Sleep(500);
            std::string piece = "piece " + std::to_string(i) + ";";
            peer.Write(piece);
        }
    });
    for (int i = 0; i < 5; i++) expected += "piece " + std::to_string(i) + ";";
    DWORD start = GetTickCount();
    count = Run("Serial Port Receive", "", "1");
    DWORD elapsed = GetTickCount() - start;
    slow.join();
    EXPECT_EQ(Received(), expected);
    EXPECT_EQ(count, (int)expected.size());
    EXPECT_GE(elapsed, 2500u);
}

TEST_F(SerialTest, NothingReceivedFailsAfterTheReceiveTime) {
    FarEnd peer;
    ASSERT_TRUE(peer.Open()) << peer.Error();
    DWORD start = GetTickCount();
    EXPECT_EQ(Run("Serial Port Receive", "", "2"), 0);
    DWORD elapsed = GetTickCount() - start;
    // The lower bound leaves 100 ms for coarse ticks; the upper one shows that an idle line does
    // not hold the receive open.
    EXPECT_GE(elapsed, 1900u);
    EXPECT_LT(elapsed, 4500u);
    EXPECT_STREQ(StepErrorText, "");
    EXPECT_EQ(Count("    0 Total bytes received during serial transmission"), 1);
}

TEST_F(SerialTest, PortsThatCannotBeOpenedFailWithTheReason) {
    EXPECT_EQ(Run("Serial Port Send", "x", "", "9600", "None", "Hardware", "COM42:"), 0);
    EXPECT_EQ(strncmp(StepErrorText, "CreateFile (Open Port) failed: ", 31), 0) << StepErrorText;
    // The prefix has 31 characters, so more than 32 means at least two characters of the system's
    // message follow.
    EXPECT_GT(strlen(StepErrorText), 32u) << "the system's reason is missing: " << StepErrorText;

}

TEST_F(SerialTest, LineSettingsReachThePort) {
    FarEnd peer;
    ASSERT_TRUE(peer.Open()) << peer.Error();
    ASSERT_EQ(Run("Serial Port Send", "odd", "", "4800", "Odd", "XON/XOFF"), 1) << StepErrorText;
    EXPECT_EQ(Count("    Opening Serial Port on *...  4800, 8, Odd, 1, XON/XOFF"), 1);
    EXPECT_EQ(peer.Read(3, 2000), "odd");
    // The settings as the system keeps them for an open port.
    char error[512] = "";
    // Opening the port again needs the step to have closed it. Two stop bits differ from the
    // step's one, so the value read back comes from this call.
    HANDLE h = OpenSerialPort(false, port_.substr(0, port_.size() - 1).c_str(), 4800, 7, kParityEven, 2,
                              kFlowXonXoff, error, sizeof(error));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << error;
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(h, &dcb));
    CloseHandle(h);
    EXPECT_EQ(dcb.BaudRate, 4800u);
    // A pty keeps 8 data bits without parity whatever it is asked (the kernel's pty driver
    // resets them), so only the other settings can be read back here.
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_TRUE(dcb.fOutX);
}

}  // namespace
