#pragma once

#include <QString>

#include <memory>

class QAction;
class TForm1;
class Traffic;
class TrafficWindow;

// The traffic of this run: heard from both ports only once a record or the traffic window
// asks for it, so a run without either pays nothing for it.
class TrafficRun
{
public:
    TrafficRun();
    ~TrafficRun();

    // Records the run to `path` (--record), else to the settings file's [Record] File=, if
    // either names one. Raises PlatformError when the file cannot be opened.
    void startRecord(const QString& path);
    // The window's ports are listened to, when anything listens, and the event window's
    // menu and a shortcut open the traffic window.
    void attach(TForm1& form);
    // Opens the traffic window, or brings it to the front.
    void showWindow();

    TrafficWindow* window() const { return m_window.get(); }

private:
    Traffic& traffic();

    std::unique_ptr<Traffic> m_traffic;
    std::unique_ptr<TrafficWindow> m_window;
    TForm1* m_form = nullptr;
};
