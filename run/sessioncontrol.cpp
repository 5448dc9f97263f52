#include "sessioncontrol.h"

#include "controlchannel.h"
#include "controllink.h"
#include "linkevents.h"
#include "linksession.h"
#include "tvacomm.h"

#include <algorithm>

namespace {

class SessionLink : public ControlLink
{
public:
    SessionLink(LinkSession& session, LinkEventFanOut& events)
        : m_session(session), m_events(events)
    {}

    PortChannel& channel(int port) override { return m_session.channel(port); }
    int selection(int port) const override
    {
        const PortSettings& selection = m_session.selection();
        return std::max(0, port == 1 ? selection.port1 : selection.port2);
    }
    int rate(int port) const override { return m_session.port(port)->Baudrate(); }
    void restart() override { m_session.restart(); }
    void shutdown() override { m_session.shutdown(); }
    // Each run ends as its close box would: the window closes, or the run without it ends.
    void quit() override { m_session.quit(); }
    LinkEventFanOut& events() override { return m_events; }

private:
    LinkSession& m_session;
    LinkEventFanOut& m_events;
};

} // namespace

std::unique_ptr<ControlChannel> controlTheSession(const QString& path, LinkSession& session,
                                                  LinkEventFanOut& events, QString& error)
{
    auto control = std::make_unique<ControlChannel>(std::make_unique<SessionLink>(session, events));
    if (!control->listen(path, error))
        return nullptr;
    return control;
}
