#pragma once

#include "errorrecorder.h"
#include "guard.h"
#include "portchannel.h"
#include "ptypair.h"
#include "recordinglog.h"
#include "tempconfig.h"
#include "traffic.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QTest>

#include <array>
#include <memory>

// Both ports of the link on pseudo-terminals, bound as the window binds them, and the
// traffic heard from both from before they open. Port n is COMn on pty n.
struct TrafficFixture
{
    struct Side
    {
        explicit Side(int n, RecordingLog& log)
            : channel(n == 1 ? PortTraits::port1() : PortTraits::port2(), &port, &timer, log)
        {
            port.setPortNum(n);
            port.setBaudrate(9600);
            port.setFlowControl(fcXonXoff);
            bindGuarded(&port, &TVaComm::OnOpen, &port, [this](QObject*) { channel.opened(); });
            bindGuarded(&port, &TVaComm::OnClose, &port, [this](QObject*) { channel.closed(); });
            bindGuarded(&port, &TVaComm::OnRxChar, &port,
                        [this](QObject*, int count) { channel.receive(count); });
        }

        PtyPair pty;
        TVaComm port;
        TTimer timer;
        PortChannel channel;
    };

    TrafficFixture()
    {
        config.writeIni(
            TempConfig::devices({sides[0]->pty.slavePath(), sides[1]->pty.slavePath()}));
        for (int n = 1; n <= 2; ++n)
            side(n).port.setTrafficObserver(traffic.get(), n);
    }

    ~TrafficFixture()
    {
        for (int n = 1; n <= 2; ++n)
            side(n).port.setTrafficObserver(nullptr, n);
    }

    Side& side(int n) { return *sides[size_t(n - 1)]; }
    void open()
    {
        side(1).port.Open();
        side(2).port.Open();
    }

    // The bytes of every chunk of `port` in one direction, in order.
    QByteArray bytes(int port, TrafficChunk::Direction direction) const
    {
        QByteArray all;
        const TrafficStore& store = traffic->store();
        for (qint64 n = store.first(); n < store.end(); ++n)
            if (store.at(n).port == port && store.at(n).direction == direction)
                all += store.at(n).bytes;
        return all;
    }
    QByteArray in(int port) const { return bytes(port, TrafficChunk::Direction::In); }
    QByteArray out(int port) const { return bytes(port, TrafficChunk::Direction::Out); }

    // The newest chunk written by `port`; nullptr when none was.
    const TrafficChunk* lastOut(int port) const
    {
        const TrafficStore& store = traffic->store();
        for (qint64 n = store.end() - 1; n >= store.first(); --n)
            if (store.at(n).port == port && store.at(n).direction == TrafficChunk::Direction::Out)
                return &store.at(n);
        return nullptr;
    }

    TempConfig config;
    ErrorRecorder errors;
    RecordingLog log;
    std::unique_ptr<Traffic> traffic =
        std::make_unique<Traffic>(QStringLiteral("1.0"), QList<TrafficPort>{});
    std::array<std::unique_ptr<Side>, 2> sides{std::make_unique<Side>(1, log),
                                               std::make_unique<Side>(2, log)};
};
