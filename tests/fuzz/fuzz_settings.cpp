// Any file at all: a key the program writes is set, reads back as written, and every other
// line stays as it was, so every other value reads as before.
#include "initext.h"

#include <QByteArrayList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Section and key names the file seems to hold, roughly: each is then asked of the format.
QList<QPair<QByteArray, QByteArray>> namesIn(QByteArrayView file)
{
    QList<QPair<QByteArray, QByteArray>> names;
    QByteArray section;
    for (const QByteArray& raw : file.toByteArray().replace('\r', '\n').split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
        } else if (line.contains('=') && names.size() < 32) {
            names.append({section, line.left(line.indexOf('=')).trimmed()});
        }
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const sections[] = {"Comport Setting", "Devices", "Event Log", "Answer"};
    static const char* const keys[] = {"port1", "Baud rate 2", "COM1", "File", "NAK every 1"};
    const QByteArray section(sections[data[0] % 4]);
    const QByteArray key(keys[data[1] % 5]);
    const QByteArray value = QByteArray::number(int(data[0]) * 257 - int(data[1]) * 1000);
    const QByteArrayView file(reinterpret_cast<const char*>(data) + 2, qsizetype(size) - 2);

    const QByteArray after = IniText::withValue(file, section, key, value);
    if (IniText::value(after, section, key) != value)
        std::abort();
    // One place changed, within one line: the rest of the bytes are the file's.
    qsizetype head = 0;
    while (head < file.size() && head < after.size() && file[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < file.size() - head && tail < after.size() - head &&
           file[file.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const QByteArrayView replaced = file.sliced(head, file.size() - head - tail);
    if (replaced.contains('\n') || replaced.contains('\r'))
        std::abort();
    for (const auto& [otherSection, otherKey] : namesIn(file)) {
        if (IniText::sameName(otherSection, section) && IniText::sameName(otherKey, key))
            continue;
        if (IniText::value(after, otherSection, otherKey) !=
            IniText::value(file, otherSection, otherKey))
            std::abort();
    }
    // The line-by-line view that the settings check reads agrees with the reads: the first
    // key of a name in the first section of a name has the value a read gives.
    QList<QByteArrayView> sectionsSeen;
    QList<QByteArrayView> keysSeen;
    bool firstOfSection = false;
    QByteArrayView current;
    for (const IniText::Entry& entry : IniText::entries(file)) {
        if (entry.kind == IniText::Entry::Kind::Section) {
            current = entry.name;
            firstOfSection =
                std::none_of(sectionsSeen.begin(), sectionsSeen.end(),
                             [&](QByteArrayView s) { return IniText::sameName(s, current); });
            sectionsSeen.append(current);
            keysSeen.clear();
        } else if (entry.kind == IniText::Entry::Kind::Key && firstOfSection &&
                   std::none_of(keysSeen.begin(), keysSeen.end(), [&](QByteArrayView k) {
                       return IniText::sameName(k, entry.name);
                   })) {
            keysSeen.append(entry.name);
            if (keysSeen.size() <= 32 && IniText::value(file, current, entry.name) != entry.value)
                std::abort();
        }
    }
    return 0;
}
