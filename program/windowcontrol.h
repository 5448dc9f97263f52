#pragma once

#include <QString>

#include <memory>

class ControlChannel;
class LinkEventFanOut;
class TForm1;

// The control channel of a run with the window: it drives the link the window holds, as
// the window's buttons and close box do. Listening at `path`; none, with one line saying
// why, when the endpoint cannot be had.
std::unique_ptr<ControlChannel> controlTheWindow(const QString& path, TForm1& form,
                                                 LinkEventFanOut& events, QString& error);
