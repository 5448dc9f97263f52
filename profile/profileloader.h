#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

struct ProfileData;

namespace ProfileLoader {

// The profile a file's text gives, with every mistake in it, each said where it is.
std::shared_ptr<ProfileData> read(QByteArrayView text, const QString& fileName);

} // namespace ProfileLoader
