// Serial port actions. A receive runs a reader thread while the run thread watches the byte
// count; the run thread ends the reader through a stop event (and only then closes the port and
// uses the buffer), so no read is ever pending on a closed handle.
#include "system/SerialPort.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

namespace {

// Room for one receive (32 MiB), allocated whole before the reader starts, so the buffer never
// moves while both threads use it. Bytes past the end are read from the port but not kept.
constexpr size_t kReceiveBufferSize = 33554432;
constexpr DWORD kReadPiece = 1024;
constexpr DWORD kStatusEveryMs = 444;
constexpr DWORD kMaxBlock = 512;
constexpr DWORD kReaderStopWaitMs = 5000;
constexpr DWORD kPollMs = 10;

// INVALID_HANDLE_VALUE, not null, means that no port is open; ClosePort restores it, so a second
// close does nothing.
HANDLE gSerialPort = INVALID_HANDLE_VALUE;
HANDLE gReaderThread = nullptr;
// A manual-reset event: once set it stays set, so each later test in the reader sees the stop,
// whichever wait notices it first.
HANDLE gReaderStop = nullptr;
// Bytes stored in gReceiveBuffer so far. While a receive runs only the reader adds to it, and the
// run thread samples it to tell whether data still arrives.
volatile LONG gSerialByteCount = 0;
char* gReceiveBuffer = nullptr;
// The reader's failure text. The run thread turns it into the step error after the reader has
// ended.
char gReaderError[512] = "";

// The line settings of a step, expanded.
struct PortSettings {
    char port[260];
    int baud;
    int dataBits;
    int parity;
    const char* parityText;
    int stopBits;
    int flow;
    const char* flowText;
};

// Fills `p` from the step's six values. `field` is reused for each of them, so a value must be
// converted before the next one is expanded; the text members of `p` point to literals and stay
// valid.
void ReadSettings(int slot, int step, PortSettings& p) {
    const Step& s = gSlots[slot].steps[step];
    char field[260];
    ExpandVariablesInto(s.value1, slot, step, p.port, sizeof(p.port));
    size_t n = strlen(p.port);
    // "COM3:" becomes "COM3", because OpenSerialPort puts the device prefix in front of the bare
    // name.
    if (n && p.port[n - 1] == ':') p.port[n - 1] = 0;
    ExpandVariablesInto(s.value2, slot, step, field, sizeof(field));
    p.baud = TextToInt(field);
    ExpandVariablesInto(s.value3, slot, step, field, sizeof(field));
    p.dataBits = TextToInt(field);
    ExpandVariablesInto(s.value4, slot, step, field, sizeof(field));
    // A text with neither word, an empty one included, means no parity.
    if (Has(field, "Even")) {
        p.parity = kParityEven;
        p.parityText = "Even";
    } else if (Has(field, "Odd")) {
        p.parity = kParityOdd;
        p.parityText = "Odd";
    } else {
        p.parity = kParityNone;
        p.parityText = "None";
    }
    ExpandVariablesInto(s.value5, slot, step, field, sizeof(field));
    p.stopBits = TextToInt(field) == 2 ? 2 : 1;
    ExpandVariablesInto(s.value6, slot, step, field, sizeof(field));
    bool xon = Has(field, "XON");
    // The 1 only has to differ from kFlowXonXoff: OpenSerialPort sets up the hardware handshake
    // for every other value.
    p.flow = xon ? kFlowXonXoff : 1;
    p.flowText = xon ? "XON/XOFF" : "Hardware";
    WriteLog("    Opening Serial Port on %s...  %d, %d, %s, %d, %s", p.port, p.baud, p.dataBits, p.parityText, p.stopBits,
             p.flowText);
    if (gRun.logLevel >= 2) WriteLog("    Open Serial Port...");
}

// Returns 0 so that a caller can fail in one statement. A null or empty reason leaves the step
// error as it is, for callers that have already set it from a system code.
int Fail(const char* reason) {
    if (gRun.logLevel >= 2) WriteLog("    * * Serial Failure * *");
    if (reason && reason[0]) SetStepError("%s", reason);
    return 0;
}

void ClosePort() {
    if (gSerialPort != INVALID_HANDLE_VALUE) CloseHandle(gSerialPort);
    gSerialPort = INVALID_HANDLE_VALUE;
}

// ---- Send ----

int SerialSend(int slot, int step) {
    PortSettings p;
    ReadSettings(slot, step, p);
    char error[512] = "";
    gSerialPort = OpenSerialPort(false, p.port, p.baud, p.dataBits, p.parity, p.stopBits, p.flow, error, sizeof(error));
    if (gSerialPort == INVALID_HANDLE_VALUE) return Fail(error);

    const Step& s = gSlots[slot].steps[step];
    int length = 0;
    const char* expanded = ExpandVariables(s.text, slot, step, 0, &length);
    // Built from the reported length and not from a terminator, so data with zero bytes in it is
    // sent whole.
    std::string data(expanded, (size_t)(length > 0 ? length : 0));
    HeapText fileBytes(nullptr);
    const char* bytes = data.data();
    uint64_t total = data.size();
    // Text that names an existing file is replaced by that file's content; a path that does not
    // exist is itself sent as text. The length and zero-byte tests come first because the path
    // calls take a terminated string and would look only at the part before a zero.
    if (!data.empty() && data.size() < 260 && data.find('\0') == std::string::npos && PathExists(data.c_str()) &&
        !(GetFileAttributesA(data.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        uint64_t size = GetFileSize64(data.c_str());
        // Keeps size + 1 within a 32-bit size_t and the cast to uint32_t below free of loss.
        if (size > 0xFFFFFFF0ull) {
            ClosePort();
            return Fail("The file is too large to send");
        }
        fileBytes.p = AllocText((size_t)size + 1);
        if (!fileBytes.p) {
            ClosePort();
            return Fail("The system is out of memory.");
        }
        total = ReadFileBytes(data.c_str(), 0, fileBytes.p, (uint32_t)size);
        if (total != size) {
            ClosePort();
            SetStepErrorFromSystem(GetLastError());
            return Fail(nullptr);
        }
        bytes = fileBytes.p;
    }

    WriteLog("    Transmitting %lu bytes...", (unsigned long)total);
    // About one second of data per write, counting 8 bits a byte, so that the status can change
    // between writes. 1200 baud gives 150 bytes, 9600 gives 1200 and is cut to 512, and a rate
    // below 8 gives 0 and is raised to 1, since a block of 0 would send nothing.
    DWORD block = p.baud > 0 ? (DWORD)(p.baud / 8) : 1;
    if (block > kMaxBlock) block = kMaxBlock;
    if (block < 1) block = 1;
    uint64_t sent = 0;
    DWORD lastStatus = GetTickCount();
    while (sent < total) {
        DWORD piece = total - sent < block ? (DWORD)(total - sent) : block;
        if (gRun.logLevel >= 2) WriteLog("    Write Serial Port...");
        DWORD written = 0;
        if (!WriteFile(gSerialPort, bytes + sent, piece, &written, nullptr)) {
            // Saved before the port is closed, as CloseHandle can replace the thread's last error.
            DWORD code = GetLastError();
            ClosePort();
            SetStepErrorFromSystem(code, "WriteFile communication failure: ");
            return Fail(nullptr);
        }
        if (written == 0) break;
        sent += written;
        if (GetTickCount() - lastStatus >= kStatusEveryMs) {
            lastStatus = GetTickCount();
            // The product is computed in 64 bits, so it does not overflow for large files, and
            // `total` is above 0 whenever the loop runs.
            SetStatusText(nullptr, 0, 0, " %lu Bytes Sent... %d%%", (unsigned long)sent, (int)(sent * 100 / total));
        }
    }
    WriteLog("    Transmission Complete: %lu Total Bytes", (unsigned long)sent);
    ClosePort();
    return 1;
}

// ---- Receive ----

// Waits for an overlapped operation or the stop event; false when stopped or failed.
bool WaitOverlapped(HANDLE port, OVERLAPPED& ov, DWORD* transferred) {
    HANDLE events[2] = {ov.hEvent, gReaderStop};
    DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    // When both events are set, the lower index wins, so a finished operation is still taken as
    // finished. CancelIo reaches only requests of the calling thread, which is why the reader must
    // call this itself. The blocking GetOverlappedResult then waits until the system has let go of
    // `ov` and the read buffer, both of which live on the reader's stack.
    if (which != WAIT_OBJECT_0) {
        CancelIo(port);
        GetOverlappedResult(port, &ov, transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(port, &ov, transferred, FALSE) != 0;
}

void SetReaderError(const char* prefix, DWORD code) {
    char reason[400] = "";
    // FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are passed for messages that
    // contain placeholders such as %1.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason, sizeof(reason),
                   nullptr);
    TrimText(reason, "", kTrimTrailingBlanks);
    FormatText(gReaderError, sizeof(gReaderError), "%s%s (%lu)", prefix, reason, (unsigned long)code);
}

// Alternates between waiting for a received character and emptying the input queue into
// gReceiveBuffer, until the stop event is set or the wait fails. It relies on SerialReceive having
// set the event mask, the stop event, the buffer and the zero count beforehand.
DWORD WINAPI SerialReceiveThread(void* parameter) {
    HANDLE port = (HANDLE)parameter;
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return 1;
    DWORD lastStatus = GetTickCount();
    // Input from before the step is dropped once; purging again inside the loop would drop bytes
    // that arrive between two reads.
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // Some ports (a pty under Wine among them) abort every character-received wait at once;
    // they are then watched by looking at the input queue every 10 ms instead.
    bool polling = false;
    while (WaitForSingleObject(gReaderStop, 0) == WAIT_TIMEOUT) {
        DWORD mask = 0, got = 0;
        if (polling) {
            // The wait for the stop event doubles as the pause between two looks at the queue, so
            // a stop is noticed without delay.
            if (WaitForSingleObject(gReaderStop, kPollMs) != WAIT_TIMEOUT) break;
        } else {
            ResetEvent(ov.hEvent);
            bool waited = WaitCommEvent(port, &mask, &ov) != 0;
            DWORD code = waited ? 0 : GetLastError();
            if (!waited && code == ERROR_IO_PENDING) {
                waited = WaitOverlapped(port, ov, &got);
                code = waited ? 0 : GetLastError();
            }
            // Tested before the error code: a wait cancelled by the stop also ends with
            // ERROR_OPERATION_ABORTED and would otherwise be mistaken for a port that needs
            // polling.
            if (WaitForSingleObject(gReaderStop, 0) != WAIT_TIMEOUT) break;
            if (!waited && code == ERROR_OPERATION_ABORTED) {
                polling = true;
            } else if (!waited) {
                SetReaderError("WaitCommEvent failed: ", code);
                break;
            }
        }
        // Everything waiting in the input queue, in pieces of at most 1024 bytes.
        for (;;) {
            DWORD errors = 0;
            COMSTAT stat = {};
            // Asks how much is queued, so that each read requests only bytes that are already
            // there and need not wait for more. An empty queue leads back to the outer wait.
            if (!ClearCommError(port, &errors, &stat) || stat.cbInQue == 0) break;
            DWORD want = stat.cbInQue < kReadPiece ? stat.cbInQue : kReadPiece;
            char piece[kReadPiece];
            DWORD read = 0;
            ResetEvent(ov.hEvent);
            if (!ReadFile(port, piece, want, &read, &ov)) {
                if (GetLastError() != ERROR_IO_PENDING || !WaitOverlapped(port, ov, &read)) break;
            }
            if (read == 0) break;
            LONG have = gSerialByteCount;
            // With 33554000 bytes stored and 1024 read, only 432 still fit; after that `keep` is
            // 0. Reading goes on so the queue still drains, but the count stands still, which the
            // run thread takes as quiet.
            DWORD keep = (size_t)have + read <= kReceiveBufferSize ? read : (DWORD)(kReceiveBufferSize - (size_t)have);
            if (keep) {
                // The bytes are copied before the count is raised, so the count never covers bytes
                // that are not yet in the buffer.
                memcpy(gReceiveBuffer + have, piece, keep);
                InterlockedExchangeAdd(&gSerialByteCount, (LONG)keep);
            }
            if (GetTickCount() - lastStatus >= kStatusEveryMs) {
                lastStatus = GetTickCount();
                SetStatusText(nullptr, 0, 0, " %lu Bytes Received...", (unsigned long)gSerialByteCount);
            }
        }
    }
    CloseHandle(ov.hEvent);
    return 0;
}

// Ends the reader thread (stop event, then the wait for it); the port stays open.
void StopReader() {
    if (!gReaderThread) return;
    if (gReaderStop) SetEvent(gReaderStop);
    // Changing the mask makes a pending WaitCommEvent return, a second way to wake the reader
    // besides the stop event.
    if (gSerialPort != INVALID_HANDLE_VALUE) SetCommMask(gSerialPort, 0);
    if (WaitForSingleObject(gReaderThread, kReaderStopWaitMs) != WAIT_OBJECT_0) TerminateThread(gReaderThread, 1);
    CloseHandle(gReaderThread);
    gReaderThread = nullptr;
}

// Call only after StopReader, because the reader uses both the event and the buffer. Both are set
// to null, so a repeated call is harmless.
void FreeReceiveState() {
    if (gReaderStop) CloseHandle(gReaderStop);
    gReaderStop = nullptr;
    free(gReceiveBuffer);
    gReceiveBuffer = nullptr;
}

// Collects incoming bytes for at least the step's timeout, then saves them as the step's output.
// Returns the number of bytes, which is 0 when nothing came, and also 0 when the setup or the
// saving failed.
int SerialReceive(int slot, int step) {
    PortSettings p;
    ReadSettings(slot, step, p);
    char error[512] = "";
    // Opened for overlapped use, so the reader can wait for the port and the stop event together.
    gSerialPort = OpenSerialPort(true, p.port, p.baud, p.dataBits, p.parity, p.stopBits, p.flow, error, sizeof(error));
    if (gSerialPort == INVALID_HANDLE_VALUE) return Fail(error);
    gReaderStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!gReaderStop) {
        ClosePort();
        return Fail("CreateEvent failed");
    }
    // Without this mask WaitCommEvent would have no event to report when characters arrive.
    if (!SetCommMask(gSerialPort, EV_RXCHAR)) {
        ClosePort();
        FreeReceiveState();
        return Fail("SetCommMask failed");
    }
    const Step& s = gSlots[slot].steps[step];
    char timeText[260];
    ExpandVariablesInto(s.timeout, slot, step, timeText, sizeof(timeText));
    int seconds = TextToInt(timeText);
    // A missing, zero or negative timeout counts as one second.
    if (seconds < 1) seconds = 1;

    // Count, error text and buffer must be ready before the thread is created, as the reader may
    // use them at once.
    gSerialByteCount = 0;
    gReaderError[0] = 0;
    gReceiveBuffer = (char*)malloc(kReceiveBufferSize);
    if (!gReceiveBuffer) {
        ClosePort();
        FreeReceiveState();
        return Fail("The system is out of memory.");
    }
    gReaderThread = CreateThread(nullptr, 0, SerialReceiveThread, gSerialPort, 0, nullptr);
    if (!gReaderThread) {
        ClosePort();
        FreeReceiveState();
        return Fail("Serial Port CreateThread failed");
    }

    DWORD start = GetTickCount();
    LONG before = 0;
    bool announced = false;
    for (;;) {
        // Also sets the pace: the count is sampled about once a second, unless the reader ends
        // earlier.
        if (WaitForSingleObject(gReaderThread, 1000) == WAIT_OBJECT_0) break;  // the reader gave up
        LONG now = gSerialByteCount;
        if (now > 0 && !announced) {
            WriteLog("    Receiving Serial Transmission...");
            announced = true;
        }
        bool quiet = now == before;
        before = now;
        // The timeout is a minimum and not a limit on silence, since `start` is never moved. With
        // 5 seconds and no data the loop ends after about 5; with data flowing until second 8 it
        // ends at the first later sample that shows no growth, around second 9. The unsigned
        // difference stays right when the tick count wraps.
        if (quiet && GetTickCount() - start >= (DWORD)seconds * 1000) break;
        // Bytes received before the stop are still saved below.
        if (gRun.StopRequested) break;
    }

    if (gRun.logLevel >= 2) WriteLog("    Closing Serial Port...");
    // Count and error text are read only after this, when the reader no longer changes them. The
    // buffer is freed last because SaveStepOutput still reads from it.
    StopReader();
    ClosePort();
    DWORD count = (DWORD)gSerialByteCount;
    if (gReaderError[0]) SetStepError("%s", gReaderError);
    // Nothing received is not a failed save, so no output is written and the result is the count,
    // 0.
    int saved = count ? SaveStepOutput(slot, step, gReceiveBuffer, (int)count) : 1;
    WriteLog("    %lu Total bytes received during serial transmission", (unsigned long)count);
    FreeReceiveState();
    if (!saved) return 0;
    return (int)count;
}

}  // namespace

// Opens the port and sets its timeouts and line settings. The caller owns the returned handle; on
// failure the result is INVALID_HANDLE_VALUE, `error` holds the reason and nothing stays open.
// gSerialPort is not touched here.
HANDLE OpenSerialPort(bool overlapped, const char* port, int baud, int dataBits, int parity, int stopBits, int flow,
                      char* error, size_t errorSize) {
    // The device namespace form also reaches ports above COM9, which the plain name cannot.
    std::string name = port ? port : "";
    if (name.compare(0, 2, "\\\\") != 0) name = "\\\\.\\" + name;
    // Share mode 0 is required for serial devices and makes the port exclusive, so an open fails
    // while another program holds it.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The system's reason tells a missing port from one that another program holds.
        DWORD code = GetLastError();
        char reason[300] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason,
                       sizeof(reason), nullptr);
        TrimText(reason, "", kTrimTrailingBlanks);
        bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        FormatText(error, errorSize, "CreateFile (Open Port) failed: %s%s", reason,
                   held ? "\n\nAnother program probably has the serial port open" : "");
        return INVALID_HANDLE_VALUE;
    }
    // The first failing call sets this and the later steps are skipped, leaving a single place
    // that closes the handle.
    const char* failure = nullptr;
    COMMTIMEOUTS timeouts = {};
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommTimeouts(h, &timeouts)) {
        failure = "GetCommTimeouts failed";
    } else {
        // A read ends once more than 1 ms passes between two bytes, but has no limit on the wait
        // for the first one. The zero write values mean no time limit, so a write held up by flow
        // control waits for the other side.
        timeouts.ReadIntervalTimeout = 1;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
        if (!SetCommTimeouts(h, &timeouts)) failure = "SetCommTimeouts failed";
    }
    // The current state is read first so that fields not set below keep the values the port
    // already has.
    if (!failure && !GetCommState(h, &dcb)) failure = "GetCommState failed";
    if (!failure) {
        dcb.BaudRate = (DWORD)baud;
        dcb.ByteSize = (BYTE)dataBits;
        if (parity == kParityEven || parity == kParityOdd) {
            dcb.Parity = parity == kParityEven ? EVENPARITY : ODDPARITY;
            dcb.fParity = TRUE;
        } else {
            dcb.Parity = NOPARITY;
            dcb.fParity = FALSE;
        }
        dcb.StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        if (flow == kFlowXonXoff) {
            // XOFF goes out when fewer than 2048 bytes are free in the input queue, and XON when
            // fewer than 1024 are left in it. 0x11 and 0x13 are the usual ASCII control characters
            // for the two.
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
            dcb.fTXContinueOnXoff = TRUE;
            dcb.XonLim = 1024;
            dcb.XoffLim = 2048;
            dcb.XonChar = 0x11;
            dcb.XoffChar = 0x13;
        } else {
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            // Sending pauses while the other side holds CTS off, and the driver drops RTS when its
            // own input queue fills up.
            dcb.fOutxCtsFlow = TRUE;
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        }
        if (!SetCommState(h, &dcb)) failure = "SetCommState failed";
    }
    if (failure) {
        CloseHandle(h);
        CopyText(error, errorSize, failure);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Any action without "Receive" in its text is a send.
int RunSerialAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.action, "Receive")) return SerialReceive(slot, step);
    return SerialSend(slot, step);
}

// Releases whatever a serial step still holds, in the order the reader requires: thread first,
// then the port, then the event and buffer. Each part does nothing when there is nothing to
// release, so it can be called with no port open.
void CloseSerialPort() {
    StopReader();
    ClosePort();
    FreeReceiveState();
}
