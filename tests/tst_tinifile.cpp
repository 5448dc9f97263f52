#include "fifo.h"
#include "filesizelimit.h"
#include "platformerror.h"
#include "tempconfig.h"
#include "tinifile.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A bare name: TIniFile places it in the directory that XDG_CONFIG_HOME names.
const QString Ini = QStringLiteral("ferrin.ini");
const QString Section = QStringLiteral("Comport Setting");

// A default no row expects, so a read that falls back to its default shows it.
constexpr int Fails = -999;

// What "Save setup" does: the four keys in their order.
void save(TIniFile& ini)
{
    // Keys missing from the file are added in the order of these calls, so a change here also
    // changes SavedSection and the expected bytes of saveRewrites_data.
    ini.WriteInteger(Section, QStringLiteral("port1"), 3);
    ini.WriteInteger(Section, QStringLiteral("port2"), -1);
    ini.WriteInteger(Section, QStringLiteral("Baud rate 1"), 2);
    ini.WriteInteger(Section, QStringLiteral("Baud rate 2"), 0);
}

// The exact bytes that save leaves in an empty or new file, with LF line ends and no blank line in
// front.
const QByteArray SavedSection =
    "[Comport Setting]\nport1=3\nport2=-1\nBaud rate 1=2\nBaud rate 2=0\n";

// Hidden and System make the listing take in dot files and pipes, so a stray working file cannot
// go unnoticed. The result is sorted by name, which the list comparisons rely on.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                               QDir::NoDotAndDotDot);
}

} // namespace

class TestTIniFile : public QObject
{
    Q_OBJECT

private slots:
    void integerRule_data();
    void integerRule();
    void readString_data();
    void readString();
    void saveCreatesDirectoryAndFile();
    void saveRewrites_data();
    void saveRewrites();
    void refusedWrite_data();
    void refusedWrite();
    void settingsFileThatIsAPipe();
    void largeFile_data();
    void largeFile();
    void leftoversOfKilledSavesGo();
    void guideExample();
};

void TestTIniFile::integerRule_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("text"); // what ReadString hands to the rule
    QTest::addColumn<int>("parsed");   // parseInteger on text, Fails when it refuses
    QTest::addColumn<int>("read");     // ReadInteger through the file, Fails when defaulted

    // Puts the same text to two uses: as the direct argument of the parser and as the value of
    // port1 in a file. Two results are expected because the file trims and shortens values before
    // they are parsed.
    const auto row = [](const char* name, const QString& value, int parsed, int read) {
        QTest::newRow(name) << "[Comport Setting]\nport1=" + value.toLatin1() + "\n"
                            << value << parsed << read;
    };
    row("2", "2", 2, 2);
    row("leading space", " 2", 2, 2);
    // The file trims values, so only the rule on its own sees the trailing space.
    row("trailing space", "2 ", Fails, 2);
    row("plus", "+2", 2, 2);
    row("minus", "-1", -1, -1);
    row("0x", "0x2", 2, 2);
    row("0X lower digits", "0X1f", 31, 31);
    row("dollar", "$1F", 31, 31);
    row("minus dollar", "-$1F", -31, -31);
    // Hex digits fill the 32 bits as they stand, so all ones reads as -1. The next row needs a
    // 33rd bit and is refused.
    row("hex all ones", "$FFFFFFFF", -1, -1);
    row("hex over 32 bits", "$100000000", Fails, Fails);
    row("0x alone", "0x", Fails, Fails);
    row("dollar alone", "$", Fails, Fails);
    // A leading space is accepted before a decimal number but not before a hex prefix. Through the
    // file the value arrives trimmed as 0x2 and reads as 2.
    row("space before 0x", " 0x2", Fails, 2);
    row("word", "two", Fails, Fails);
    // Unicode gives this character the digit value 2, yet the rule must refuse it. It fits in one
    // Latin-1 byte, so it also survives the trip through the file.
    row("superscript two", QStringLiteral("\u00B2"), Fails, Fails);
    row("empty", "", Fails, Fails);
    row("int max", "2147483647", 2147483647, 2147483647);
    row("int max + 1", "2147483648", Fails, Fails);
    // Written as a subtraction because 2147483648 does not fit in an int, and C++ applies the
    // minus only after reading the number.
    row("int min", "-2147483648", -2147483647 - 1, -2147483647 - 1);
    // Only the first 1023 characters come from the file: the seven falls off the end.
    row("2000 characters", QString(1999, u'0') + u'7', 7, 0);

    // With no value to parse, the text column holds a null string, which the parser refuses like
    // an empty one.
    QTest::newRow("missing key") << QByteArray("[Comport Setting]\nport2=2\n") << QString() << Fails
                                 << Fails;
    QTest::newRow("missing section")
        << QByteArray("[Devices]\nport1=2\n") << QString() << Fails << Fails;
    // Empty bytes tell integerRule not to create the file at all.
    QTest::newRow("missing file") << QByteArray() << QString() << Fails << Fails;
}

void TestTIniFile::integerRule()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, text);
    QFETCH(int, parsed);
    QFETCH(int, read);

    int value = Fails;
    // A refusal is turned into Fails here, so whatever the parser left in value does not count.
    QCOMPARE(TIniFile::parseInteger(text, value) ? value : Fails, parsed);

    TempConfig config;
    if (!ini.isEmpty())
        config.writeIni(ini);
    const TIniFile file(Ini);
    QCOMPARE(file.ReadInteger(Section, QStringLiteral("port1"), Fails), read);
    // The second read uses another default, which shows that a failed read returns the caller's
    // default and not some fixed number. For the row "word" the two reads give -999 and 0.
    QCOMPARE(file.ReadInteger(Section, QStringLiteral("port1"), 0), read == Fails ? 0 : read);
}

void TestTIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString def = QStringLiteral("def");
    // Spaces go at both ends of the section name, the key and the value, but the one inside the
    // value stays.
    QTest::newRow("spaces around names and value")
        << QByteArray("[ Comport Setting ]\n  Baud rate 1  =  2 3 \n") << "Baud rate 1"
        << "2 3";
    QTest::newRow("names in other case") << QByteArray("[COMPORT setting]\nPORT1=5\n") << "port1"
                                         << "5";
    QTest::newRow("crlf") << QByteArray("[Comport Setting]\r\nport1=5\r\n") << "port1"
                          << "5";
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF[Comport Setting]\r\nport1=5\r\n") << "port1"
        << "5";
    QTest::newRow("cr") << QByteArray("[Comport Setting]\rport2=2\rport1=5\r") << "port1"
                        << "5";
    QTest::newRow("cr on the last line") << QByteArray("[Comport Setting]\nport1=5\r") << "port1"
                                         << "5";
    // Splits into [Devices], port1=1, [Comport Setting], two empty lines and port1=5. Taking the
    // lone CR after port1=1 for ordinary text would hide the section header behind it.
    QTest::newRow("mixed line ends")
        << QByteArray("[Devices]\r\nport1=1\r[Comport Setting]\n\r\n\rport1=5\r\n") << "port1"
        << "5";
    // The key exists only in the second section of the same name, which is never consulted, so the
    // default comes back.
    QTest::newRow("first section wins")
        << QByteArray("[Comport Setting]\nport1=1\n[comport setting]\nport1=2\nport2=2\n")
        << "port2" << def;
    QTest::newRow("first key wins")
        << QByteArray("[Comport Setting]\nport1=1\nPort1=2\n") << "port1"
        << "1";
    // Only the first equals sign separates the key from the value.
    QTest::newRow("equals sign in value") << QByteArray("[Comport Setting]\nport1=a=b\n") << "port1"
                                          << "a=b";
    // An empty value counts as present, so the default def must not replace it.
    QTest::newRow("present but empty") << QByteArray("[Comport Setting]\nport1=\n") << "port1"
                                       << "";
    QTest::newRow("commented out")
        << QByteArray("[Comport Setting]\n;port1=1\n ; port1=2\n") << "port1" << def;
    QTest::newRow("before any section")
        << QByteArray("port1=1\n[Comport Setting]\n") << "port1" << def;
    QTest::newRow("in another section")
        << QByteArray("[Devices]\nport1=1\n[Comport Setting]\nport2=2\n") << "port1" << def;
    // 0xA0 and 0x85 are characters here, not spaces to trim.
    QTest::newRow("8-bit bytes") << QByteArray("[Comport Setting]\nport1=\xa0"
                                               "caf\xe9\xff\x85\n")
                                 << "port1"
                                 << QStringLiteral("\u00a0"
                                                   "caf\u00e9\u00ff\u0085");
    // Of the 2000 characters the first 1023 are returned; a long value is shortened, not refused.
    QTest::newRow("cut to 1023 characters")
        << "[Comport Setting]\nport1=" + QByteArray(2000, 'v') + "\n"
        << "port1" << QString(1023, u'v');
    QTest::newRow("no file") << QByteArray() << "port1" << def;
}

void TestTIniFile::readString()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    TempConfig config;
    // A row with empty bytes stands for a missing file, so nothing is written.
    if (!ini.isEmpty())
        config.writeIni(ini);
    QCOMPARE(TIniFile(Ini).ReadString(Section, key, QStringLiteral("def")), expected);
}

void TestTIniFile::saveCreatesDirectoryAndFile()
{
    TempConfig config;
    // Two levels are missing, so the save has to create the whole path and not just the last
    // directory.
    const QString dir = config.path() + QStringLiteral("/not/yet");
    qputenv("XDG_CONFIG_HOME", dir.toLocal8Bit());
    TIniFile ini(Ini);
    QCOMPARE(ini.path(), dir + QStringLiteral("/ferrin.ini"));

    save(ini);

    QFile file(ini.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), SavedSection);
    // Nothing but the settings file may remain, so any working file of the save must be gone by
    // now.
    QCOMPARE(entriesOf(dir), QStringList{Ini});
}

void TestTIniFile::saveRewrites_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("empty file") << QByteArray("") << SavedSection;
    // The unfinished last line first gets its line end, then a blank line sets the new section
    // apart.
    QTest::newRow("other section without final line end")
        << QByteArray("[Devices]\nCOM1=/dev/ttyUSB0")
        << "[Devices]\nCOM1=/dev/ttyUSB0\n\n" + SavedSection;
    // The blank line already there serves as the separator, so no second one is added.
    QTest::newRow("other section ending in a blank line")
        << QByteArray("[Devices]\nCOM1=/dev/ttyUSB0\n\n")
        << "[Devices]\nCOM1=/dev/ttyUSB0\n\n" + SavedSection;

    // The é and ÿ bytes are not valid UTF-8 and must come through a save untouched, as must the
    // sections and comments around the one being written.
    const QByteArray mixed = "; ferrin \xe9\xff\n"
                             "[Devices]\n"
                             "COM1 = /dev/ttyUSB0\n"
                             "\n"
                             "[comport SETTING]\n"
                             " Port1 = 1\n"
                             ";port2=4\n"
                             "BAUD RATE 1=1  \n"
                             "\n"
                             "; the log\n"
                             "[Event Log]\n"
                             "File=/tmp/ferrin.log\n";
    // A changed line keeps its indent, the spelling of its key and the spaces around the equals
    // sign, but loses those after the value. The commented port2 stays a comment. The new keys
    // follow the section's last key line, ahead of the blank line and the comment that precede the
    // next section.
    const QByteArray mixedSaved = "; ferrin \xe9\xff\n"
                                  "[Devices]\n"
                                  "COM1 = /dev/ttyUSB0\n"
                                  "\n"
                                  "[comport SETTING]\n"
                                  " Port1 = 3\n"
                                  ";port2=4\n"
                                  "BAUD RATE 1=2\n"
                                  "port2=-1\n"
                                  "Baud rate 2=0\n"
                                  "\n"
                                  "; the log\n"
                                  "[Event Log]\n"
                                  "File=/tmp/ferrin.log\n";
    QTest::newRow("mixed case, comments, section after") << mixed << mixedSaved;
    // Replacing works in place, so it is done on a copy; the originals are const and serve the
    // next row too.
    QTest::newRow("crlf") << QByteArray(mixed).replace("\n", "\r\n")
                          << QByteArray(mixedSaved).replace("\n", "\r\n");

    QTest::newRow("cr") << QByteArray(mixed).replace("\n", "\r")
                        << QByteArray(mixedSaved).replace("\n", "\r");
    // The mark must stay at the very front and must not hide the section header that follows it.
    // The added lines take the CRLF of the first line.
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF[Comport Setting]\r\nport1=1\r\n")
        << "\xEF\xBB\xBF" + QByteArray(SavedSection).replace("\n", "\r\n");
    // A file holding only the mark counts as empty: no blank line goes before the section, and
    // line ends default to LF.
    QTest::newRow("byte-order mark alone")
        << QByteArray("\xEF\xBB\xBF") << "\xEF\xBB\xBF" + SavedSection;
    // New lines take the file's first line end; the others keep their own.
    QTest::newRow("each line its own end")
        << QByteArray("[Comport Setting]\r\nport1=1\r;x\nport2=2\r")
        << QByteArray("[Comport Setting]\r\nport1=3\r;x\nport2=-1\rBaud rate 1=2\r\n"
                      "Baud rate 2=0\r\n");
    // Writing follows the same choice as reading: the first match is changed, and later duplicates
    // stay as they were. port2 exists only in the second section, so it is added to the first.
    QTest::newRow("duplicates: the first section and key are written")
        << QByteArray("[Comport Setting]\nport1=1\nport1=9\n[comport setting]\nport2=9\n")
        << QByteArray("[Comport Setting]\nport1=3\nport1=9\nport2=-1\nBaud rate 1=2\n"
                      "Baud rate 2=0\n[comport setting]\nport2=9\n");
}

void TestTIniFile::saveRewrites()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    TempConfig config;
    config.writeIni(before);
    TIniFile ini(Ini);

    save(ini);
    QCOMPARE(config.readIni(), after);
    // Read back through the object that wrote it, with the key in another case than the one saved.
    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("PORT2"), Fails), -1);

    // Saving again finds every key it wrote and changes nothing.
    save(ini);
    QCOMPARE(config.readIni(), after);
    QCOMPARE(entriesOf(config.path()), QStringList{Ini});
}

// Selects the obstacle that refusedWrite sets up before it tries to write.
enum class Refusal { DirectoryBlockedByFile, FileIsDirectory, FileSizeLimit };

void TestTIniFile::refusedWrite_data()
{
    QTest::addColumn<Refusal>("refusal");
    // What the box and the error line say below the text.
    QTest::addColumn<QString>("reason");
    // The reasons are the system's own texts for ENOTDIR, EISDIR and EFBIG, so they assume English
    // messages.
    QTest::newRow("config directory blocked by a file")
        << Refusal::DirectoryBlockedByFile << "Not a directory";
    QTest::newRow("ferrin.ini is a directory") << Refusal::FileIsDirectory << "Is a directory";
    QTest::newRow("file size limit") << Refusal::FileSizeLimit << "File too large";
}

// Each refusal is one the system makes for root as well, so the test holds under any user.
void TestTIniFile::refusedWrite()
{
    QFETCH(Refusal, refusal);
    QFETCH(QString, reason);

    TempConfig config;
    QString dir = config.path();
    QString value = QStringLiteral("2");
    // Stays unlimited unless the row is about file size, so the other two cases fail for their own
    // reason alone.
    rlim_t sizeLimit = RLIM_INFINITY;
    switch (refusal) {
    case Refusal::DirectoryBlockedByFile: {
        QFile blocker(config.path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The configuration directory would have to lie below a regular file, so it cannot be
        // created.
        dir = blocker.fileName() + QStringLiteral("/config");
        qputenv("XDG_CONFIG_HOME", dir.toLocal8Bit());
        break;
    }
    case Refusal::FileIsDirectory:
        QVERIFY(QDir(dir).mkdir(Ini));
        break;
    case Refusal::FileSizeLimit:
        // This first write, made without a limit, provides a file that the refused one must leave
        // intact.
        TIniFile(Ini).WriteInteger(Section, QStringLiteral("port1"), 1);
        // The value alone is 4096 bytes against a limit of 1024, so the write cannot complete.
        value = QString(4096, u'9');
        sizeLimit = 1024;
        break;
    }
    // Taken after the obstacle is in place, so the comparison at the end shows only what the
    // refused write did.
    const QStringList entriesBefore = entriesOf(config.path());
    const QByteArray iniBefore = config.readIni();

    TIniFile ini(Ini);
    QString message;
    ErrorDetail detail;
    {
        // The limit object lives only in this block, so the checks below run after it has been
        // destroyed.
        const FileSizeLimit room(sizeLimit);
        try {
            // If nothing is thrown, message stays empty and the first comparison below fails.
            ini.WriteString(Section, QStringLiteral("port2"), value);
        } catch (const PlatformError& error) {
            message = error.message();
            detail = error.detail();
        }
    }

    QCOMPARE(message, QStringLiteral("Unable to write to ferrin.ini"));
    QCOMPARE(detail.filePath, ini.path());
    QCOMPARE(detail.reason, reason);
    QCOMPARE(entriesOf(config.path()), entriesBefore);
    QCOMPARE(config.readIni(), iniBefore);
    // Only the file size case had a readable file to begin with, and its port1 must still be 1. In
    // the other two the read falls back to the default.
    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("port1"), Fails),
             refusal == Refusal::FileSizeLimit ? 1 : Fails);
}

// A pipe would hold up every read until some program wrote to it; it reads as no file, and
// saving over it is refused rather than replacing it with a regular file.
void TestTIniFile::settingsFileThatIsAPipe()
{
    TempConfig config;
    Fifo fifo(config.iniPath(), Fifo::Awaited::Writer);
    QVERIFY(fifo.isValid());
    TIniFile ini(Ini);

    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("port1"), Fails), Fails);
    QString message;
    try {
        save(ini);
    } catch (const PlatformError& error) {
        message = error.message();
    }
    QCOMPARE(message, QStringLiteral("Unable to write to ferrin.ini"));
    // The pipe must still be one: a save that renamed a new file over it would have passed
    // unnoticed otherwise.
    QVERIFY(fifo.isPipe());
    QCOMPARE(entriesOf(config.path()), QStringList{Ini});
    QVERIFY(!fifo.rescued());
}

void TestTIniFile::largeFile_data()
{
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<QByteArray>("lineEnd");
    // One byte per line makes more than eight million lines, the worst case for anything stored
    // per line. The comment row has 35 bytes a line, so about 240 thousand lines.
    QTest::newRow("empty lines") << QByteArray("\n") << QByteArray("\n");
    QTest::newRow("empty lines, cr") << QByteArray("\r") << QByteArray("\r");
    QTest::newRow("comments") << QByteArray("; a comment line like many others\r\n")
                              << QByteArray("\r\n");
}

// Reading and saving take memory in proportion to the file, a few times its size at most.
void TestTIniFile::largeFile()
{
    QFETCH(QByteArray, filler);
    QFETCH(QByteArray, lineEnd);
    constexpr qsizetype Size = 8 * 1024 * 1024;
    // The division rounds down, so the filler holds whole lines and may fall a little short of 8
    // MiB.
    const QByteArray fill = filler.repeated(Size / filler.size());
    const QByteArray before = fill + "[Comport Setting]" + lineEnd + "port1=1" + lineEnd;
    TempConfig config;
    config.writeIni(before);
    TIniFile ini(Ini);

    // Writing 5 to clear_refs makes the peak resident size start again from the current one.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // The reset may be refused by the system; the memory check is then skipped, but the contents
    // are still checked.
    const bool peakReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    // Returns the number of a status field in kB, or -1 if it cannot be read. From a line such as
    // VmRSS: 1234 kB it takes what follows the colon, trims it and parses the first word, giving
    // 1234.
    const auto statusKb = [](const QByteArray& field) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field + ':'))
                return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
        }
        return qint64(-1);
    };
    // Measured after the test's own buffers are built, so they do not count as growth.
    const qint64 startKb = statusKb("VmRSS");

    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("port1"), Fails), 1);
    ini.WriteInteger(Section, QStringLiteral("port1"), 3);

    // VmHWM is the peak since the reset, so memory that was used and released in between is
    // included. The limit of four times the size is 32 MiB.
    const qint64 grownKb = statusKb("VmHWM") - startKb;
    if (peakReset && startKb > 0)
        QVERIFY2(grownKb * 1024 < 4 * Size, qPrintable(QString::number(grownKb) + " kB"));
    QVERIFY(config.readIni() == fill + "[Comport Setting]" + lineEnd + "port1=3" + lineEnd);
}

// A save killed midway leaves what it was writing beside the file. The next save removes
// that, but neither another save in progress (it holds its file locked) nor the user's files.
void TestTIniFile::leftoversOfKilledSavesGo()
{
    TempConfig config;
    TIniFile ini(Ini);
    save(ini);
    // Two million characters keep each save busy long enough for a kill to land in the middle of
    // one.
    const QString big(2 * 1024 * 1024, u'7');
    for (int round = 0; round < 30; ++round) {
        // The child saves in an endless loop and ends only by the signal. Catching everything
        // keeps an exception from carrying it out of the loop and into the rest of the test run.
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) {
                try {
                    TIniFile(Ini).WriteString(QStringLiteral("Big"), QStringLiteral("value"), big);
                } catch (...) {
                }
            }
        }
        // Waits from 5 to 24 ms, growing by one each round and starting again at round 20, spread
        // the kills over different stages of a save.
        QThread::msleep(5 + round % 20);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    const QString prefix = config.path() + "/" + Ini + ".saving-";
    // True only if the file was opened and all five bytes were written.
    const auto plant = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("left\n") == 5;
    };
    // Of the four files planted here only this one may go: it has a six-character ending and
    // nobody holds a lock on it. The next has the same form but gets locked below, and the last
    // two do not match the form.
    QVERIFY(plant(prefix + "A1b2C3"));
    QVERIFY(plant(prefix + "InWork"));
    QVERIFY(plant(config.path() + "/" + Ini + ".backup"));
    QVERIFY(plant(prefix + "longer-than-ours"));
    const int inWork = ::open(QFile::encodeName(prefix + "InWork").constData(), O_RDONLY);
    QVERIFY(inWork >= 0);
    // An flock lock belongs to the open descriptor, not to the process, so it also holds off the
    // save made below in this same process. It has to stay until that save is over.
    QCOMPARE(::flock(inWork, LOCK_EX), 0);

    ini.WriteInteger(Section, QStringLiteral("port1"), 4);
    ::close(inWork);
    // The remains of the killed children must be gone along with the planted A1b2C3.
    QCOMPARE(entriesOf(config.path()), (QStringList{Ini, Ini + ".backup", Ini + ".saving-InWork",
                                                    Ini + ".saving-longer-than-ours"}));
    // The settings file itself came through all the kills in a readable state.
    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("port1"), 0), 4);
}

// The settings example of the user guide, read the way the program reads it.
void TestTIniFile::guideExample()
{
    QFile guide(QFINDTESTDATA("../docs/guide.md"));
    QVERIFY(guide.open(QIODevice::ReadOnly));
    const QByteArray text = guide.readAll();
    const qsizetype begin = text.indexOf("```ini\n");
    QVERIFY(begin >= 0);
    const qsizetype end = text.indexOf("```", begin + 7);
    QVERIFY(end > begin);
    TempConfig config;
    config.writeIni(text.mid(begin + 7, end - begin - 7));

    const TIniFile ini(Ini);
    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("port1"), Fails), 1);
    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("port2"), Fails), 2);
    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("Baud rate 1"), Fails), 3);
    QCOMPARE(ini.ReadInteger(Section, QStringLiteral("Baud rate 2"), Fails), 3);
    QCOMPARE(ini.ReadPath(QStringLiteral("Devices"), QStringLiteral("COM1"), QString()),
             QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));
    QCOMPARE(ini.ReadPath(QStringLiteral("Devices"), QStringLiteral("COM3"), QString()),
             QStringLiteral("rfc2217://lab-host:7001"));
    QCOMPARE(ini.ReadPath(QStringLiteral("Event Log"), QStringLiteral("File"), QString()),
             QStringLiteral("/var/log/ferrin.log"));
    QCOMPARE(ini.ReadPath(QStringLiteral("Profile"), QStringLiteral("Port 1"), QString()),
             QStringLiteral("instrument.toml"));
    QCOMPARE(ini.ReadInteger(QStringLiteral("Answer"), QStringLiteral("NAK every 1"), Fails), 3);
    QCOMPARE(ini.ReadInteger(QStringLiteral("Answer"), QStringLiteral("Drop every 1"), Fails), 5);
    QCOMPARE(ini.ReadInteger(QStringLiteral("Answer"), QStringLiteral("Delay 2"), Fails), 250);
    QCOMPARE(ini.ReadPath(QStringLiteral("Record"), QStringLiteral("File"), QString()),
             QStringLiteral("traffic.jsonl"));
    QCOMPARE(ini.ReadInteger(QStringLiteral("Traffic Window"), QStringLiteral("Width"), Fails),
             960);
}

// No widgets are involved, so a core application is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestTIniFile)
#include "tst_tinifile.moc"
