#pragma once

#include <QString>

// The device path that stands for a COM port name such as "COM3": as the settings file maps
// it, else /dev/ttyS0 for COM1, /dev/ttyS1 for COM2 and so on. Empty when the name is not
// one of the ports offered. Read afresh on every call. On Windows "\\.\COM3", the
// system's own device.
QString devicePathFor(const QString& comName);
