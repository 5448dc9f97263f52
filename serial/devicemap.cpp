#include "devicemap.h"

namespace {

DeviceMap::Map& theMap()
{
    static DeviceMap::Map map;
    return map;
}

} // namespace

void DeviceMap::setMap(Map map)
{
    theMap() = std::move(map);
}

QString DeviceMap::entryFor(const QString& comName)
{
    return theMap().entry ? theMap().entry(comName) : QString();
}

QString DeviceMap::mapped(const QString& comName)
{
    return theMap().device ? theMap().device(comName) : QString();
}
