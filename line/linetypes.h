#pragma once

#include <QString>

// What a serial line is told and tells: its settings, its set-up steps, its errors. Shared by
// SerialLine and each kind of line below it.
struct LineTypes
{
    enum class Flow { None, RtsCts, XonXoff };

    struct Settings
    {
        int baudrate = 1200;
        Flow flow = Flow::None;
    };

    // The set-up steps, in the order they run.
    enum class Step { LineSettings, Buffers, Timeouts, EventMask };

    // Why a call failed, in the system's terms.
    struct Error
    {
        // errno or GetLastError(); 0 for none.
        int code = 0;
        // The system's words for it.
        QString text;
        // The device went away (unplugged, hung up): every later call would fail too.
        bool deviceGone = false;
        // Seen while writing what waited for the peer (failed() only); else while reading.
        bool writing = false;

        explicit operator bool() const { return code != 0; }
    };

    enum class OpenFailure { None, NotFound, Busy, NotPermitted, Other };

    struct OpenResult
    {
        OpenFailure failure = OpenFailure::None;
        Error error;
        // Opening goes on without waiting (a connection across the network): connected()
        // or failed() follows.
        bool later = false;
    };

    struct SetupResult
    {
        Step step = Step::LineSettings;
        // Empty when every step worked.
        Error error;
    };
};
