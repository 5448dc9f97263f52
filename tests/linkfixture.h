#pragma once

#include "errorrecorder.h"
#include "failfast.h"
#include "guard.h"
#include "portchannel.h"
#include "ptypair.h"
#include "recordingevents.h"
#include "recordinglog.h"
#include "tempconfig.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QFile>
#include <QTest>

#include <memory>

// One port of the link on a pseudo-terminal, bound as the window binds it: its receive
// events, opened and closed lines go to the channel. COM1 is a symbolic link to the pty, as
// socat's links and /dev/serial/by-id names are, so a test can take the device away and
// bring another. A test starts with the port open (unless told), the log and the events
// empty; `opening` holds what the opening logged.
struct LinkFixture
{
    enum Binding { BindReceive, LeaveReceiveUnbound };

    explicit LinkFixture(int portNumber, const AnswerRules& rules = {},
                         Binding binding = BindReceive, bool open = true)
        : channel(portNumber == 1 ? PortTraits::port1() : PortTraits::port2(), &port, &timer, log)
    {
        pointLinkAt(*pty);
        config.writeIni(TempConfig::devices({linkPath}));
        channel.setEvents(&events);
        channel.setAnswerRules(rules);
        port.setFlowControl(fcXonXoff);
        bindGuarded(&port, &TVaComm::OnOpen, &port, [this](QObject*) { channel.opened(); });
        bindGuarded(&port, &TVaComm::OnClose, &port, [this](QObject*) { channel.closed(); });
        if (binding == BindReceive) {
            bindGuarded(&port, &TVaComm::OnRxChar, &port,
                        [this](QObject*, int count) { channel.receive(count); });
        }
        if (open)
            port.Open();
        opening = log.lines;
        log.lines.clear();
        events.events.clear();
    }

    void pointLinkAt(const PtyPair& device) const
    {
        QFile::remove(linkPath);
        QFile::link(device.slavePath(), linkPath);
    }

    // The peer hangs up, as an unplugged adapter does; a new device appears at the path.
    // True once the port has reopened on it.
    bool replaceDevice()
    {
        pty->closeMaster();
        if (!QTest::qWaitFor([this] { return port.lost(); }))
            return false;
        pty = std::make_unique<PtyPair>();
        pointLinkAt(*pty);
        return QTest::qWaitFor([this] { return port.Active(); }, 5000);
    }

    QStringList lines() const { return log.lines; }

    TempConfig config;
    ErrorRecorder errors;
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    QString linkPath = config.path() + QStringLiteral("/com1");
    TVaComm port;
    TTimer timer;
    RecordingLog log;
    RecordingEvents events;
    PortChannel channel;
    QStringList opening;
};
