#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair in raw mode. The program under test opens slavePath(); the test
// plays the peer on the master side.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    const QString& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    void write(const QByteArray& bytes);
    // Waits up to timeoutMs for `count` bytes, handling Qt events meanwhile; returns what
    // arrived.
    QByteArray read(int count, int timeoutMs = 2000);
    // Everything that arrives within the window, handling Qt events meanwhile.
    QByteArray readFor(int windowMs);
    // Hangs up the line, as an unplugged adapter does.
    void closeMaster();
    // Bytes the peer sent that the program can read now: the system takes them in after the
    // peer's write has returned.
    int waitingAtSlave() const;

private:
    QByteArray collect(qsizetype count, int timeoutMs);

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
