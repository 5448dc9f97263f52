#pragma once

class EventLog;
struct LinkEvent;
struct PortTraits;

// The operator's words for the link's events: the lines each adds to the event window, in
// the port's own wording. Lost and back add none (the closed and opened lines tell it), nor
// do an error and a notice, which are the error display's to show.
namespace LogLines {

void add(EventLog& log, const PortTraits& traits, const LinkEvent& event);

} // namespace LogLines
