#include "trafficrun.h"

#include "guard.h"
#include "runtraffic.h"
#include "tform1.h"
#include "tplogmemo.h"
#include "traffic.h"
#include "trafficwindow.h"

#include <QAction>
#include <QCoreApplication>

TrafficRun::TrafficRun(RunTraffic& traffic) : m_traffic(traffic) {}

TrafficRun::~TrafficRun() = default;

void TrafficRun::attach(TForm1& form)
{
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
        Traffic& heard = m_traffic.traffic();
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
