#pragma once

#include <QString>

#include <functional>

// Which device stands for a COM port name such as "COM3". The operator's map of names to
// devices is kept elsewhere (the settings file's [Devices] section); the program hands it
// in once, at start-up, so that the serial component reads no file of its own.
namespace DeviceMap {

struct Map
{
    // The device the operator set for the name; empty when none is set.
    std::function<QString(const QString& comName)> device;
    // Where the operator sets it, for a hint: "the [Devices] entry COM3= of /home/me/...".
    std::function<QString(const QString& comName)> entry;
};

void setMap(Map map);

// The device path for a COM port name: as the map sets it, else /dev/ttyS0 for COM1,
// /dev/ttyS1 for COM2 and so on. Empty when the name is not one of the ports offered. Asked
// afresh on every call. On Windows "\\.\COM3", the system's own device.
QString devicePathFor(const QString& comName);
// Where the device for the name is set; empty when the program handed in no map.
QString entryFor(const QString& comName);
// What the map sets for the name; empty when nothing is set.
QString mapped(const QString& comName);

} // namespace DeviceMap
