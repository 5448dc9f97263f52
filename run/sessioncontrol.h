#pragma once

#include <QString>

#include <memory>

class ControlChannel;
class LinkEventFanOut;
class LinkSession;

// The control channel of a run, with the window or without: it drives the run's session as
// the buttons and the close box do, and hears the link's events where the stream does.
// Listening at `path`; none, with one line saying why, when the endpoint cannot be had.
std::unique_ptr<ControlChannel> controlTheSession(const QString& path, LinkSession& session,
                                                  LinkEventFanOut& events, QString& error);
