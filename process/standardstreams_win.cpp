#include "standardstreams.h"

#include <cstdio>

// A window program starts with no console: its standard streams are nothing to fill.
void StandardStreams::ensureOpen() {}

bool StandardStreams::writeErrorNow(const QByteArray& bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr) == size_t(bytes.size());
}
