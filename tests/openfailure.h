#pragma once

#include "platformerror.h"
#include "tvacomm.h"

#include <QString>

// The error text Open raises, or nothing when the port opened.
inline QString openFailure(TVaComm& port)
{
    try {
        port.Open();
    } catch (const PlatformError& e) {
        return e.message();
    }
    return QString();
}
