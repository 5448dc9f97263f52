#pragma once

#include "linekind.h"

#include <memory>
#include <optional>

// A system's own serial device: a tty on Linux, a COM port on Windows. One private part per
// system (deviceline_posix.cpp, deviceline_win.cpp).
class DeviceLine final : public LineKind
{
    Q_OBJECT

public:
    explicit DeviceLine(QObject* parent = nullptr);
    ~DeviceLine() override;

    bool isOpen() const override;
    OpenResult open(const QString& path) override;
    SetupResult setUp(const Settings& settings) override;
    Error apply(const Settings& settings) override;
    void close() override;
    Error read(QByteArray& into, qsizetype max) override;
    qint64 write(const QByteArray& bytes, Error& error) override;
    qint64 bytesToWrite() const override;
    qint64 systemOutputQueue() const override;
    void setReading(bool on) override;

    static bool present(const QString& path);
    static QString notPermittedHint(const QString& path);
    // SerialLine's test seams, for the devices' own calls.
    static void failSetUpStepForTesting(std::optional<Step> step, int code);
    static void failWritesForTesting(int code);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
