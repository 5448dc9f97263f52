#pragma once

#include <QObject>
#include <QTimer>

// A periodic timer with an Enabled switch. Switching it on starts a full period from that
// moment; switching on a running timer changes nothing.
class TTimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)

public:
    explicit TTimer(QObject* owner = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    int Interval() const { return m_interval; }
    // A running timer starts its period afresh with the new interval.
    void setInterval(int ms);

signals:
    void OnTimer(QObject* Sender);

private:
    void update();

    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 1000;
};
