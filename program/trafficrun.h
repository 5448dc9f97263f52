#pragma once

#include <memory>

class RunTraffic;
class TForm1;
class TrafficWindow;

// The traffic window of a run with the window: opened from the event window's menu, by a
// shortcut, or at start-up, over the run's traffic.
class TrafficRun
{
public:
    explicit TrafficRun(RunTraffic& traffic);
    ~TrafficRun();

    // The event window's menu and a shortcut of the main window open the traffic window.
    void attach(TForm1& form);
    // Opens the traffic window, or brings it to the front.
    void showWindow();

    TrafficWindow* window() const { return m_window.get(); }

private:
    RunTraffic& m_traffic;
    std::unique_ptr<TrafficWindow> m_window;
};
