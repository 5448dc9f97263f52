#pragma once

#include <QString>

// The system's own words for one of its error codes, as it would say them to the user
// ("Access is denied."); empty when it has none. Windows only: POSIX has strerror.
QString systemErrorWords(unsigned long code);
