#include "standardstreams.h"

#include <QString>
#include <QtGlobal>

namespace {

class DroppedLines
{
public:
    ~DroppedLines() { sayIfAny(); }

    void add() { ++m_count; }

    // False when the note itself could not be written.
    bool sayIfAny()
    {
        if (m_count == 0)
            return true;
        const QString lines = m_count == 1 ? QStringLiteral("1 error line was")
                                           : QStringLiteral("%1 error lines were").arg(m_count);
        const QByteArray note =
            QStringLiteral("ferrin: %1 dropped: standard error was not taking them\n")
                .arg(lines)
                .toLocal8Bit();
        if (!StandardStreams::writeErrorNow(note))
            return false;
        m_count = 0;
        return true;
    }

private:
    qint64 m_count = 0;
};

DroppedLines& dropped()
{
    static DroppedLines lines;
    return lines;
}

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Qt's GUI start-up looks for a sandbox's marker in the runtime folder, and says so when
    // the session has none (a service, a CI job). The program keeps nothing there: that is
    // no error of its own, and an unattended run must see only those.
    if (type == QtWarningMsg &&
        text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    StandardStreams::writeErrorLine(qFormatLogMessage(type, context, text).toLocal8Bit() + '\n');
}

} // namespace

void StandardStreams::writeErrorLine(const QByteArray& line)
{
    if (!dropped().sayIfAny() || !writeErrorNow(line))
        dropped().add();
}

void StandardStreams::takeQtMessages()
{
    qInstallMessageHandler(writeQtMessage);
}
