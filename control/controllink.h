#pragma once

class LinkEventFanOut;
class PortChannel;

// What the control channel drives: the link's two ports, and the link as a whole as the
// buttons and the close box do. The program gives it; the control channel never sees a
// window.
class ControlLink
{
public:
    virtual ~ControlLink() = default;

    // 1 or 2.
    virtual PortChannel& channel(int port) = 0;
    // The COM port chosen for the port (1 to 4), 0 for none; its rate in baud.
    virtual int selection(int port) const = 0;
    virtual int rate(int port) const = 0;
    // Re-start, Shutdown, and the end of the run as the close box ends it.
    virtual void restart() = 0;
    virtual void shutdown() = 0;
    virtual void quit() = 0;
    // Where the link's events go; the control channel listens there while a client waits
    // for an event or has subscribed.
    virtual LinkEventFanOut& events() = 0;
};
