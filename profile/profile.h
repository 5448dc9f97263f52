#pragma once

#include "profileframe.h"
#include "profilemistake.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

struct ProfileData;

// A fake device written as data: the rules a port's messages are matched against, its timed
// sends and its framing, read from a TOML file. A profile is read once and shared; each
// opening of the port runs it in a ProfileSession of its own. Nothing here throws.
class Profile
{
public:
    // A profile is a page of rules; a larger file (a device named by mistake) is refused.
    static constexpr qint64 MaxFileBytes = 1 << 20;

    // No profile: default framing, and no rule takes a message.
    Profile();

    // Reads and checks the file. Every mistake is found and kept, each with what was done
    // instead; a file that cannot be read or is no TOML gives a profile that takes nothing.
    static Profile load(const QString& path);
    // The same for a file's contents, its mistakes named after `fileName`.
    static Profile fromText(QByteArrayView text, const QString& fileName);

    QString path() const;
    // What the profile calls its device; may be empty.
    QString name() const;
    const ProfileFrame& frame() const;
    // In the file's order.
    const QList<ProfileMistake>& mistakes() const;
    int ruleCount() const;
    int timedSendCount() const;
    // The first is where each session starts; empty when the profile has no states.
    QStringList states() const;
    // The profile as loaded (profilemodel.h), for a tool that looks inside, as the fuzzer does.
    const ProfileData& data() const { return *d; }

private:
    friend class ProfileSession;
    explicit Profile(std::shared_ptr<const ProfileData> data) : d(std::move(data)) {}

    std::shared_ptr<const ProfileData> d;
};
