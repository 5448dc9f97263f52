#include "profilemistake.h"

QString ProfileMistake::text() const
{
    QString where = file;
    if (line > 0)
        where += QStringLiteral(":%1:%2").arg(line).arg(column);
    return where + QStringLiteral(": ") + problem + QStringLiteral("; ") + taken;
}

bool ProfileMistake::operator==(const ProfileMistake& other) const
{
    return file == other.file && line == other.line && column == other.column &&
           problem == other.problem && taken == other.taken;
}
