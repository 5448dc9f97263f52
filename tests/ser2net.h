#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's ser2net serving one device over RFC 2217 on a free loopback port: the device as
// the program reaches it across the network.
class Ser2net
{
public:
    explicit Ser2net(const QString& devicePath);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    static bool installed();
    // rfc2217://127.0.0.1:PORT
    QString url() const;
    // Serves, again after stop() on the same port; true once it listens.
    bool start();
    // Its connections drop, and nothing listens until start().
    void stop();

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};
