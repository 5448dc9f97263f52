#include "errorrecorder.h"
#include "guard.h"
#include "portchannel.h"
#include "recordinglog.h"
#include "serialpeer.h"
#include "ttimer.h"
#include "tvacomm.h"

#include <QTest>

// A cable pulled out and plugged in again, as the link lives through it on every system:
// the port is lost, opens by itself, says so, and answers the next message.
class TestReplug : public QObject
{
    Q_OBJECT

private slots:
    void portReopensAndAnswersTheNextMessage();
};

void TestReplug::portReopensAndAnswersTheNextMessage()
{
    ErrorRecorder errors;
    SerialPeer peer(1);
    TVaComm port;
    TTimer timer;
    RecordingLog log;
    PortChannel channel(PortTraits::port1(), &port, &timer, log);
    bindGuarded(&port, &TVaComm::OnRxChar, &port,
                [&](QObject*, int count) { channel.receive(count); });
    bindGuarded(&port, &TVaComm::OnOpen, &port, [&] { channel.opened(); });
    bindGuarded(&port, &TVaComm::OnClose, &port, [&] { channel.closed(); });
    port.setPortNum(1);
    port.setBaudrate(9600);
    port.setFlowControl(fcXonXoff);
    port.Open();

    peer.write("BEFORE\r\n");
    QCOMPARE(peer.read(1), QByteArray(1, WireByte::ACK));

    peer.hangUp();
    QTRY_VERIFY(port.lost());
    QVERIFY(peer.comeBack());
    QTRY_VERIFY_WITH_TIMEOUT(port.Active(), 5000);

    peer.write("AFTER\r\n");
    QCOMPARE(peer.read(1), QByteArray(1, WireByte::ACK));
    const QByteArray opened = PortTraits::port1().openedLine(1);
    const QByteArray closed = PortTraits::port1().closedLine(1);
    QCOMPARE(log.lines.filter("BEFORE").size(), 1);
    QCOMPARE(log.lines.filter("AFTER").size(), 1);
    QCOMPARE(log.lines.count(QString::fromLatin1(opened)), 2);
    QCOMPARE(log.lines.count(QString::fromLatin1(closed)), 1);
    // The loss was told once.
    QCOMPARE(errors.texts.size(), 1);
}

QTEST_GUILESS_MAIN(TestReplug)
#include "tst_replug.moc"
