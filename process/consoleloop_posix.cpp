#include "consoleloop.h"

#include "epolldispatcher.h"

#include <QCoreApplication>

void ConsoleLoop::install()
{
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
}
