#pragma once

#include "portchannel.h"
#include "settingsfile.h"

#include <QString>

// What the command line asks of this run, with the window or without.
struct RunOptions
{
    QString configFile;
    QString eventsFile;
    // The traffic of both ports recorded there (--record); empty: as the settings file says.
    QString recordFile;
    // The traffic window opens at start-up (--traffic).
    bool trafficWindow = false;
    // The control channel's socket (or pipe name); empty for none.
    QString controlPath;
    // Qt's -platform decides where the window goes, display or none.
    bool platformChosen = false;
    // The platform plugin asked for, by -platform or QT_QPA_PLATFORM; empty for Qt's own.
    QString platform;
    // Ports given for this run only.
    SettingsFile::RunPort port1;
    SettingsFile::RunPort port2;
    // A mistake in the settings file ends the run before a port opens.
    bool strict = false;
    // No window, no display: the event log's lines go to standard output.
    bool noWindow = false;
    // The countdown's start for this run.
    int pollSeconds = PortChannel::CountdownStart;
};
