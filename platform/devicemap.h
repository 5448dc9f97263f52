#pragma once

#include <QString>

// The device path that stands for a COM port name such as "COM3": the "Devices" section
// of the settings file, else /dev/ttyS0 to /dev/ttyS3 for COM1 to COM4. Empty when the
// name is not COM1 to COM4. Read afresh on every call. On Windows "\\.\COM3", the
// system's own device.
QString devicePathFor(const QString& comName);
