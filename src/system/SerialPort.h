// Serial port actions: "Serial Port Send" (a text or a file's bytes) and "Serial Port Receive"
// (what arrives during a time, read by a thread of its own). The port is open only during its
// step; the end of a run closes one that a stopped step left open.
#pragma once
#include <windows.h>
#include <cstddef>

// Parity codes of OpenSerialPort.
enum SerialParity { kParityNone = 0, kParityOdd = 1, kParityEven = 2 };
// Flow code of OpenSerialPort: XON/XOFF, anything else hardware handshake.
constexpr int kFlowXonXoff = 2;

// Opens `port` ("COM1", "COM1:") for reading and writing with the given line settings; returns
// the handle, or INVALID_HANDLE_VALUE with the reason in `error`.
HANDLE OpenSerialPort(bool overlapped, const char* port, int baud, int dataBits, int parity, int stopBits,
                      int flow, char* error, size_t errorSize);
// Send or receive for a category-15 step; returns 0 for failure, 1 (send) or the byte count
// (receive).
int RunSerialAction(int slot, int step);
// Ends a receive in progress and closes the port a step left open (end of run, tear-down).
void CloseSerialPort();
