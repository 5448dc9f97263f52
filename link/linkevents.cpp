#include "linkevents.h"

#include <algorithm>

void LinkEventFanOut::add(LinkEvents* listener)
{
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void LinkEventFanOut::remove(LinkEvents* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

void LinkEventFanOut::record(const LinkEvent& event)
{
    // One that hears may add or take away listeners (a wait met): a copy is walked.
    const std::vector<LinkEvents*> listeners = m_listeners;
    for (LinkEvents* listener : listeners)
        listener->record(event);
}
