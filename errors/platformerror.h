#pragma once

#include <QString>
#include <exception>

class QObject;

// What the system said about the device behind an error, and what the operator can do.
struct ErrorDetail
{
    QString devicePath;
    // The operating system's words, e.g. "Permission denied".
    QString reason;
    QString hint;
    // A file the error is about, where it is not a device.
    QString filePath = {};
    // The component that raised it (a serial port), for whoever must tell which one.
    const QObject* source = nullptr;

    bool isEmpty() const
    {
        return devicePath.isEmpty() && reason.isEmpty() && hint.isEmpty() && filePath.isEmpty();
    }
};

// The one kind of failure the platform layer raises. The message reaches the operator
// through the error display exactly as written here; the detail goes below it.
class PlatformError : public std::exception
{
public:
    explicit PlatformError(QString message, ErrorDetail detail = {})
        : m_message(std::move(message)), m_detail(std::move(detail)), m_utf8(m_message.toUtf8())
    {}

    const QString& message() const { return m_message; }
    const ErrorDetail& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    ErrorDetail m_detail;
    QByteArray m_utf8;
};
