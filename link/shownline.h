#pragma once

#include <QString>
#include <QStringView>

// What the event window draws for one of its lines. The line is a text (the date and time,
// when there is one) followed by the message's bytes, one character per byte. The message
// is shown as UTF-8 when it is valid UTF-8, byte for byte otherwise; control characters
// are written out in angle brackets (<ESC>, <CR>, <9B>). A line longer than the window
// lays out is cut after `longest` characters with a note of how many it left out.
QString shownLine(QStringView line, qsizetype messageStart, qsizetype longest);
