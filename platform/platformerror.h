#pragma once

#include <QString>
#include <exception>

// The one kind of failure the platform layer raises. The message reaches the operator
// through the error display exactly as written here.
class PlatformError : public std::exception
{
public:
    explicit PlatformError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Ends a handler on purpose without telling the operator anything.
class SilentAbort : public std::exception
{
public:
    const char* what() const noexcept override { return "silent abort"; }
};
