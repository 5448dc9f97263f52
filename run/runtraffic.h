#pragma once

#include <QString>

#include <memory>

class LinkSession;
class Traffic;

// The traffic of the run's two ports, heard only once something asks for it: the record
// (--record, [Record] File=) from the start, a view from when it first opens. A run that
// asks for neither pays one null check per chunk. It outlives the session's ports.
class RunTraffic
{
public:
    RunTraffic();
    ~RunTraffic();

    // Records the run to `path`, else to the settings file's [Record] File=, if either names
    // one. Raises PlatformError when the file cannot be opened.
    void startRecord(const QString& path);
    // The session's ports are heard from now on, whenever anything listens.
    void join(LinkSession& session);
    // The traffic, made and listened to on first need.
    Traffic& traffic();

private:
    void listen();

    std::unique_ptr<Traffic> m_traffic;
    LinkSession* m_session = nullptr;
};
