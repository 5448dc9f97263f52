#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Waits for a vanished device path to come back. While watching it looks once a second,
// and not at all otherwise.
class DeviceWatch : public QObject
{
    Q_OBJECT

public:
    explicit DeviceWatch(QObject* owner = nullptr);

    bool watching() const { return m_timer.isActive(); }
    // The path being waited for.
    const QString& path() const { return m_path; }

    void watch(const QString& path);
    // Also ends a hold.
    void stop();

    // While held the device counts as gone, whatever is at its path: a device pulled out
    // on request (the control channel's unplug) stays out until let go.
    void hold(bool held);
    bool held() const { return m_held; }
    // Looks now, rather than at the next check.
    void checkNow() { check(); }

    // An open of the device that is back failed. One line through the error display (no
    // box: the operator has been told of the device already) unless it is the
    // failure written last: an unattended run sees each new trouble once, not a stream.
    void failed(const QString& text, const QString& reason);
    // The operator has just been shown this failure: a check that fails alike says nothing.
    void reported(const QString& text, const QString& reason);

signals:
    // Raised at every check that finds the path there; the owner tries to open it.
    void back();

private:
    void check();

    QTimer m_timer;
    QString m_path;
    QString m_lastFailure;
    bool m_held = false;
};
