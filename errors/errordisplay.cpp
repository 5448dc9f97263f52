#include "errordisplay.h"

#include "standardstreams.h"

#include <QCoreApplication>

namespace {

ErrorDisplay::Output defaultOutput()
{
    return {
        ErrorDisplay::writeToStandardError,
        [](const ErrorBox&) {},
        [](const ErrorBox&) { ErrorDisplay::instance().boxClosed(); },
        [](const ErrorBox&) {},
    };
}

} // namespace

ErrorDisplay& ErrorDisplay::instance()
{
    static ErrorDisplay display;
    return display;
}

ErrorDisplay::ErrorDisplay() : m_output(defaultOutput()), m_defaultOutput(m_output) {}

void ErrorDisplay::setOutput(Output output)
{
    m_output = std::move(output);
    m_outputIsDefault = false;
}

void ErrorDisplay::setDefaultOutput(Output output)
{
    m_defaultOutput = std::move(output);
    if (m_outputIsDefault)
        m_output = m_defaultOutput;
}

void ErrorDisplay::setListener(Listener listener)
{
    m_listener = std::move(listener);
}

void ErrorDisplay::reset()
{
    m_output = m_defaultOutput;
    m_outputIsDefault = true;
    m_showing = false;
    m_onScreen.reset();
    m_waiting.clear();
    m_listener = nullptr;
}

QString ErrorDisplay::withFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString ErrorDisplay::cause(const ErrorDetail& detail)
{
    const QString path = detail.devicePath.isEmpty() ? detail.filePath : detail.devicePath;
    return path.isEmpty() || detail.reason.isEmpty() ? path + detail.reason
                                                     : path + QStringLiteral(": ") + detail.reason;
}

QString ErrorDisplay::line(const QString& text, const ErrorDetail& detail)
{
    QString out = QStringLiteral("ferrin: ") + text;
    const QString cause = ErrorDisplay::cause(detail);
    if (!cause.isEmpty())
        out += QStringLiteral(" (") + cause + u')';
    return out;
}

ErrorBox ErrorDisplay::box(const QString& text, const ErrorDetail& detail)
{
    QStringList below;
    if (!detail.devicePath.isEmpty())
        below.append(QStringLiteral("Device: ") + detail.devicePath);
    if (!detail.filePath.isEmpty())
        below.append(QStringLiteral("File: ") + detail.filePath);
    if (!detail.reason.isEmpty())
        below.append(QStringLiteral("Reason: ") + detail.reason);
    if (!detail.hint.isEmpty())
        below.append(detail.hint);
    const QString title =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return {title, text, below.join(u'\n'), detail.devicePath};
}

QString ErrorDisplay::oneLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7F && (u < 0x80 || u > 0x9F)) {
            out += c;
            continue;
        }
        switch (u) {
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

void ErrorDisplay::writeToStandardError(const QString& line)
{
    // One write, so lines from a busy run never interleave; one line, whatever a device
    // path or a server's words hold.
    StandardStreams::writeErrorLine(oneLine(line).toLocal8Bit() + '\n');
}

void ErrorDisplay::writeLine(Kind kind, const QString& message, const ErrorDetail& detail)
{
    m_output.writeLine(line(message, detail));
    // What standard error is told, the stream is told too.
    if (m_listener)
        m_listener(kind, message, detail);
}

void ErrorDisplay::show(const QString& message, const ErrorDetail& detail)
{
    const QString text = withFullStop(message);
    writeLine(Kind::Error, text, detail);
    const ErrorBox next = box(text, detail);
    if (m_onScreen == next || m_waiting.contains(next))
        return;
    m_waiting.append(next);
    m_output.queued(next);
    scheduleNext();
}

void ErrorDisplay::showLine(const QString& message, const ErrorDetail& detail)
{
    writeLine(Kind::Error, withFullStop(message), detail);
}

void ErrorDisplay::notice(const QString& message, const ErrorDetail& detail)
{
    writeLine(Kind::Notice, withFullStop(message), detail);
}

void ErrorDisplay::withdraw(const QString& devicePath)
{
    if (devicePath.isEmpty())
        return;
    m_waiting.removeIf([&](const ErrorBox& box) { return box.devicePath == devicePath; });
    if (m_onScreen && m_onScreen->devicePath == devicePath && m_output.close)
        m_output.close(*m_onScreen);
}

void ErrorDisplay::startShowing()
{
    m_showing = true;
    scheduleNext();
}

void ErrorDisplay::boxClosed()
{
    m_onScreen.reset();
    scheduleNext();
}

void ErrorDisplay::scheduleNext()
{
    // The handler that raised the error is still on the stack: the box waits for the
    // event loop.
    if (!m_showing || m_scheduled || m_onScreen || m_waiting.isEmpty() ||
        !QCoreApplication::instance())
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
            m_scheduled = false;
            showNext();
        },
        Qt::QueuedConnection);
}

void ErrorDisplay::showNext()
{
    if (!m_showing || m_onScreen || m_waiting.isEmpty())
        return;
    m_onScreen = m_waiting.takeFirst();
    // The box may close at once (no screen, or a recorder): copy before handing it out.
    const ErrorBox box = *m_onScreen;
    m_output.open(box);
}
