#include "trafficrun.h"

#include "comports.h"
#include "devicemap.h"
#include "guard.h"
#include "portselection.h"
#include "settingsfile.h"
#include "tform1.h"
#include "tplogmemo.h"
#include "traffic.h"
#include "trafficwindow.h"
#include "tvacomm.h"

#include <QAction>
#include <QCoreApplication>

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

TrafficRun::TrafficRun() = default;

TrafficRun::~TrafficRun()
{
    // The ports may outlive this: they hear nothing more.
    if (m_form && m_traffic) {
        m_form->VaComm1->setTrafficObserver(nullptr, 1);
        m_form->VaComm2->setTrafficObserver(nullptr, 2);
    }
}

Traffic& TrafficRun::traffic()
{
    if (!m_traffic) {
        m_traffic = std::make_unique<Traffic>(QStringLiteral(FERRIN_VERSION), portsAtStart());
        // Kept for a window only once there is one.
        m_traffic->store().setKeeping(false);
        if (m_form) {
            m_form->VaComm1->setTrafficObserver(m_traffic.get(), 1);
            m_form->VaComm2->setTrafficObserver(m_traffic.get(), 2);
        }
    }
    return *m_traffic;
}

void TrafficRun::startRecord(const QString& path)
{
    const QString file = path.isEmpty() ? SettingsFile::recordFile() : path;
    if (!file.isEmpty())
        traffic().record(file);
}

void TrafficRun::attach(TForm1& form)
{
    m_form = &form;
    if (m_traffic) {
        form.VaComm1->setTrafficObserver(m_traffic.get(), 1);
        form.VaComm2->setTrafficObserver(m_traffic.get(), 2);
    }
    auto* open = new QAction(QStringLiteral("Traffic\u2026"), &form);
    open->setObjectName(QStringLiteral("trafficAction"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    open->setShortcutContext(Qt::WindowShortcut);
    // On the form, so that the shortcut works wherever the focus is in it.
    form.addAction(open);
    form.Memo1->addMenuAction(open);
    bindGuarded(open, &QAction::triggered, &form, [this] { showWindow(); });
    // A window left open is closed as the run ends, so that its place is kept.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &form, [this] {
        if (m_window && m_window->isVisible())
            m_window->close();
    });
}

void TrafficRun::showWindow()
{
    if (!m_window) {
        Traffic& heard = traffic();
        heard.store().setKeeping(true);
        m_window = std::make_unique<TrafficWindow>(heard.store(), heard.header());
    }
    // One already open comes to the front.
    if (m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
    }
    m_window->show();
}
