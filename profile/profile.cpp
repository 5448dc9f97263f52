#include "profile.h"

#include "profileloader.h"
#include "profilemodel.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

std::shared_ptr<ProfileData> unusable(const QString& path, const QString& problem)
{
    auto data = std::make_shared<ProfileData>();
    data->path = path;
    data->mistakes.append(
        {path, 0, 0, problem, QStringLiteral("the port works as without a profile")});
    return data;
}

} // namespace

Profile::Profile() : d(std::make_shared<ProfileData>()) {}

Profile Profile::load(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Profile(unusable(path, QStringLiteral("no such file")));
    // A device or a pipe given by mistake could be read for ever.
    if (!info.isFile())
        return Profile(unusable(path, QStringLiteral("not a plain file")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Profile(unusable(path, QStringLiteral("cannot be read: ") + file.errorString()));
    const QByteArray text = file.read(MaxFileBytes + 1);
    if (text.size() > MaxFileBytes)
        return Profile(unusable(path, QStringLiteral("larger than %1 bytes").arg(MaxFileBytes)));
    if (file.error() != QFileDevice::NoError)
        return Profile(unusable(path, QStringLiteral("cannot be read: ") + file.errorString()));
    return fromText(text, path);
}

Profile Profile::fromText(QByteArrayView text, const QString& fileName)
{
    // Nothing may leave for the event loop; running out of memory on a file is its mistake.
    try {
        return Profile(ProfileLoader::read(text, fileName));
    } catch (const std::exception& error) {
        return Profile(unusable(fileName, QStringLiteral("cannot be loaded: ") +
                                              QString::fromLocal8Bit(error.what())));
    }
}

QString Profile::path() const
{
    return d->path;
}

QString Profile::name() const
{
    return d->name;
}

const ProfileFrame& Profile::frame() const
{
    return d->frame;
}

const QList<ProfileMistake>& Profile::mistakes() const
{
    return d->mistakes;
}

int Profile::ruleCount() const
{
    return int(d->rules.size());
}

int Profile::timedSendCount() const
{
    return int(d->timedSends.size());
}

QStringList Profile::states() const
{
    return d->states;
}
