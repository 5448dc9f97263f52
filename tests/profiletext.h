#pragma once

#include "profile.h"

#include <QByteArray>
#include <QtGlobal>

// A profile written in the test itself; a mistake in it is said, so a test that goes wrong
// on a typo in its own profile says why.
inline Profile profileOf(const QByteArray& toml)
{
    const Profile profile = Profile::fromText(toml, QStringLiteral("test.toml"));
    for (const ProfileMistake& mistake : profile.mistakes())
        qWarning("%s", qPrintable(mistake.text()));
    return profile;
}
