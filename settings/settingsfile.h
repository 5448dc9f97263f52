#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The operator's choice of ports and rates.
struct PortSettings
{
    int port1 = 0;
    int port2 = 0;
    int baud1 = 0;
    int baud2 = 0;
};

// How a port answers messages, to test a peer's retries. 0 is off for each; without an
// [Answer] section every message gets its ACK at once.
struct AnswerRules
{
    // Every Nth message since the port opened is answered with NAK instead of ACK.
    int nakEvery = 0;
    // Every Nth message since the port opened gets no answer at all.
    int dropEvery = 0;
    // Milliseconds between a message's end and its answer.
    int delayMs = 0;

    bool any() const { return nakEvery > 0 || dropEvery > 0 || delayMs > 0; }
};

// The settings file: its one name, and the one place each of its sections is read or
// written. Every call goes to the file afresh; nothing is cached.
namespace SettingsFile {

// The file's name, and where it is: in the configuration directory unless this run was
// given a file of its own.
QString fileName();
QString path();
// This run reads and saves `path` instead (--config); an empty path goes back to the usual
// file. A relative path is taken from the working directory at this call.
void useFile(const QString& path);
// Whether start-up should load the port settings: the file is there, or this run was given
// ports of its own.
bool exists();

// A port given for this run (--port1 DEVICE --rate1 BAUD): it takes the place of what the
// file says, for this run only; the file is not written by it.
struct RunPort
{
    // Empty: the file's choice of port and device stands.
    QString device;
    // The baud group's index; -1: the file's rate stands.
    int rateIndex = -1;
    // The profile file the port runs (--profile1 FILE); empty: the file's [Profile] stands.
    QString profile;
};
// Port 1 given a device is COM1 on that device, Port 2 COM2.
void useRunPorts(const RunPort& port1, const RunPort& port2);
// What this run was given for Port 1 or Port 2.
const RunPort& runPort(int port);
// The file's choice with what this run was given in its place.
PortSettings withRunPorts(PortSettings fromFile);

// The ports and rates: anything missing is 0. Until the user's file exists they come from
// the one an older installation left, where there is such a place. Raises when the file is
// there but cannot be read.
PortSettings loadPorts();
// Writes the four keys in order, each at once; a refused write raises and the keys after
// it are not written.
void savePorts(const PortSettings& settings);

// The device path set for a COM port name such as "COM3"; empty when none is set.
QString devicePath(const QString& comName);
// Where the operator sets it, for a hint: "the [Devices] entry COM3= of /home/me/...".
QString devicePathEntry(const QString& comName);

// The file every log line also goes to; empty when none is set. A relative path is taken
// from the folder of a file given with useFile(); for the usual file a bare name lies beside
// it in the configuration directory and a path with folders is left relative (to the
// working directory).
QString eventLogFile();

// The file the traffic of both ports is recorded in ([Record] File=); empty when none is set.
// A relative path is taken as eventLogFile() takes it.
QString recordFile();

// Where the traffic window was last, and its size; `known` false when the file does not say.
struct WindowPlace
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool known = false;
};
WindowPlace loadTrafficWindow();
// Writes its own section only.
void saveTrafficWindow(const WindowPlace& place);

// The profile file Port 1 or Port 2 runs: this run's (--profile1), or [Profile] "Port 1"
// of the file, relative paths taken as eventLogFile() takes them; empty for none.
QString profileFile(int port);

// The answer rules of Port 1 or Port 2; a negative number is off, like 0.
AnswerRules loadAnswerRules(int port);

// What a key of the file holds, for a check of the file.
enum class ValueKind { PortIndex, BaudIndex, AnswerRule, DevicePath, FilePath, WindowPlace };
struct Key
{
    QString section;
    // Empty for the [Devices] keys, which are the COM port names ("COM1", ...).
    QString name;
    ValueKind kind;
    // For a PortIndex, the port it chooses for: 1 (port1) or 2 (port2).
    int port = 0;
};
// Every key the program reads, section by section.
const std::vector<Key>& keys();

// The file the ports are loaded from, as it is now, for a check of what it holds.
struct Contents
{
    QString path;
    // Given for this run (--config): then it not being there is a mistake, not a first run.
    bool chosen = false;
    QByteArray bytes;
    // Why it cannot be read ("No such file or directory", "Is a directory", ...); empty when
    // it was read, or is the usual file and simply not made yet.
    QString problem;
    // Reading it failed where loading the ports will fail too, and report that itself.
    bool unreadable = false;
};
Contents contents();

} // namespace SettingsFile
