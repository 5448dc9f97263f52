#pragma once

#include "errorrecorder.h"
#include "failfast.h"
#include "ptypair.h"
#include "tempconfig.h"
#include "tform1.h"
#include "tplogmemo.h"

#include <QRegularExpression>
#include <memory>
#include <optional>

// The window with its own configuration directory and the error display recorded. With
// settings, ferrin.ini maps COM1 to COM4 onto pseudo-terminals whose peers are ptys[0..3];
// without, there is no settings file at all.
struct FormFixture
{
    explicit FormFixture(std::optional<QByteArray> settings = std::nullopt)
    {
        if (settings)
            writeSettings(*settings);
        form = std::make_unique<TForm1>();
    }

    // COM`missing` names a device that does not exist.
    void writeSettings(const QByteArray& comportSetting, int missing = 0) const
    {
        QStringList paths;
        for (int i = 0; i < 4; ++i)
            paths.append(i + 1 == missing ? QStringLiteral("/dev/no-such-tty")
                                          : ptys[i].slavePath());
        config.writeIni(TempConfig::devices(paths) + "[Comport Setting]\n" + comportSetting);
    }

    // The log's lines without their date and time.
    QStringList messages() const
    {
        static const QRegularExpression stamp(QStringLiteral("^.*?\\d\\d:\\d\\d:\\d\\d "));
        QStringList out;
        for (QString line : form->Memo1->Lines())
            out.append(line.remove(stamp));
        return out;
    }

    TempConfig config;
    ErrorRecorder errors;
    PtyPair ptys[4];
    std::unique_ptr<TForm1> form;
};
