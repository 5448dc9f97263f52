#pragma once

#include <QList>
#include <QString>

// A mistake in the settings file: what the program took instead is what the file's rules
// give (a word is 0, an index past the last is the last); this says so.
struct SettingsMistake
{
    QString file;
    // Counted from 1; 0 for the file as a whole.
    int line = 0;
    // Empty where the mistake is not in a section or a key.
    QString section;
    QString key;
    QString value;
    // "not a whole number", "no such key in [Answer]", ...
    QString problem;
    // What the program does instead: "taken as 4 (COM4)", "ignored", ...
    QString taken;
    // The file cannot be read, which loading it reports as an error of its own.
    bool saidByLoad = false;
    // Counted from 1 where the file's format gives one (a profile); 0 otherwise.
    int column = 0;

    // One line: "FILE:LINE: [SECTION] KEY=VALUE: PROBLEM; TAKEN", with ":COLUMN" after
    // the line where there is one.
    QString text() const;
    bool operator==(const SettingsMistake& other) const;
};

namespace SettingsCheck {

// Every mistake in the settings file as it is now, in the file's order.
QList<SettingsMistake> mistakes();

// What is wrong with a port's device, wherever it is given: a serial server's address that
// is none ("no HOST:PORT in ..."); empty for a device that may open.
QString deviceProblem(const QString& path);

} // namespace SettingsCheck
