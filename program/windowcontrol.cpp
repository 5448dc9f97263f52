#include "windowcontrol.h"

#include "controlchannel.h"
#include "controllink.h"
#include "guard.h"
#include "linkevents.h"
#include "tform1.h"
#include "tradiogroup.h"
#include "tvacomm.h"

#include <algorithm>

namespace {

class WindowLink : public ControlLink
{
public:
    WindowLink(TForm1& form, LinkEventFanOut& events) : m_form(form), m_events(events) {}

    PortChannel& channel(int port) override
    {
        return port == 1 ? m_form.channel1() : m_form.channel2();
    }
    int selection(int port) const override
    {
        return std::max(0, (port == 1 ? m_form.Port1 : m_form.Port2)->ItemIndex());
    }
    int rate(int port) const override
    {
        return (port == 1 ? m_form.VaComm1 : m_form.VaComm2)->Baudrate();
    }
    void restart() override { m_form.Button2Click(&m_form); }
    void shutdown() override { m_form.Button5Click(&m_form); }
    void quit() override
    {
        // As the close box: the window closes and the run ends with it.
        m_form.close();
    }
    LinkEventFanOut& events() override { return m_events; }

private:
    TForm1& m_form;
    LinkEventFanOut& m_events;
};

} // namespace

std::unique_ptr<ControlChannel> controlTheWindow(const QString& path, TForm1& form,
                                                 LinkEventFanOut& events, QString& error)
{
    auto control = std::make_unique<ControlChannel>(std::make_unique<WindowLink>(form, events));
    if (!control->listen(path, error))
        return nullptr;
    return control;
}
