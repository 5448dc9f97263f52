#include "runtraffic.h"

#include "comports.h"
#include "devicemap.h"
#include "linksession.h"
#include "platformerror.h"
#include "portselection.h"
#include "settingsfile.h"
#include "traffic.h"
#include "tvacomm.h"

namespace {

// Each port as the settings have it at the start; each opening is recorded as it comes.
QList<TrafficPort> portsAtStart()
{
    PortSettings settings;
    try {
        settings = SettingsFile::loadPorts();
    } catch (const PlatformError&) {
        // Said by the start-up that loads them; the record starts all the same.
    }
    QList<TrafficPort> ports;
    const std::pair<int, int> chosen[] = {{settings.port1, settings.baud1},
                                          {settings.port2, settings.baud2}};
    for (int n = 1; n <= 2; ++n) {
        const auto [index, baud] = chosen[n - 1];
        const QString com =
            index > 0 && index <= ComPorts::Count ? ComPorts::name(index) : QString();
        ports.append({n, com, com.isEmpty() ? QString() : DeviceMap::devicePathFor(com),
                      PortSelection::baudRate(baud)});
    }
    return ports;
}

} // namespace

RunTraffic::RunTraffic() = default;

RunTraffic::~RunTraffic() = default;

Traffic& RunTraffic::traffic()
{
    if (!m_traffic) {
        m_traffic = std::make_unique<Traffic>(QStringLiteral(FERRIN_VERSION), portsAtStart());
        // Kept for a view only once there is one.
        m_traffic->store().setKeeping(false);
        listen();
    }
    return *m_traffic;
}

void RunTraffic::startRecord(const QString& path)
{
    const QString file = path.isEmpty() ? SettingsFile::recordFile() : path;
    if (!file.isEmpty())
        traffic().record(file);
}

void RunTraffic::join(LinkSession& session)
{
    m_session = &session;
    if (m_traffic)
        listen();
}

void RunTraffic::listen()
{
    if (!m_session)
        return;
    for (int n = 1; n <= 2; ++n)
        m_session->port(n)->setTrafficObserver(m_traffic.get(), n);
}
