/*
 * Number and name pattern together select the device; the number is fixed while the port is open,
 * whereas flow control may change then.
 */
#include "tvacomm.h"

#include "devicemap.h"
#include "platformerror.h"

// What the serial component does alike on every operating system.

void TVaComm::setPortNum(int portNum)
{
    if (m_port.isOpen())
        throw PlatformError(QStringLiteral("Can't perform this operation while port is open"));
    m_portNum = portNum;
}

void TVaComm::setFlowControl(TFlowControl flow)
{
    m_flowControl = flow;
    if (m_port.isOpen())
        applyLineSettings();
}

QString TVaComm::comName() const
{
    QString name = m_deviceName;
    return name.replace(QStringLiteral("%d"), QString::number(m_portNum));
}

QString TVaComm::devicePath() const
{
    // setDeviceName works on an open port too, so the pattern may no longer name the opened
    // device.
    return m_port.isOpen() ? m_openedPath : devicePathFor(comName());
}
