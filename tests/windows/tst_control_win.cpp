// The control channel of the Windows program, through its named pipe: requests and replies,
// two clients at once, a name another run holds, and the pipe gone once the run ends.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

namespace {

// The program under test, as a path Windows takes.
QString ferrin()
{
    QString path = qEnvironmentVariable("FERRIN_EXE");
    // Wine's Z: is the Unix root.
    if (path.startsWith(u'/'))
        path = QStringLiteral("Z:") + path;
    return QDir::toNativeSeparators(path);
}

QString pipeName(const char* what)
{
    return QStringLiteral("ferrin-test-%1-%2")
        .arg(GetCurrentProcessId())
        .arg(QString::fromLatin1(what).replace(u' ', u'-'));
}

class Run
{
public:
    // `how`: how the run is shown, -platform offscreen or --no-window.
    Run(const QString& control, const QStringList& how)
    {
        // A settings file that is not there: no port opens, and none is written.
        m_process.start(ferrin(),
                        how + QStringList{QStringLiteral("--config"), m_dir.filePath("ferrin.ini"),
                                          QStringLiteral("--control"), control});
    }
    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

class Client
{
public:
    // Waits for the run to make its pipe.
    Client(const QString& name, QProcess& run)
    {
        const std::wstring path = (QStringLiteral("\\\\.\\pipe\\") + name).toStdWString();
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && run.state() != QProcess::NotRunning) {
            m_pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            if (m_pipe != INVALID_HANDLE_VALUE)
                return;
            if (GetLastError() == ERROR_PIPE_BUSY)
                WaitNamedPipeW(path.c_str(), 1000);
            else
                QTest::qWait(20);
        }
    }
    ~Client()
    {
        if (open())
            CloseHandle(m_pipe);
    }
    bool open() const { return m_pipe != INVALID_HANDLE_VALUE; }

    QJsonObject request(const QByteArray& line)
    {
        const QByteArray bytes = line + '\n';
        DWORD n = 0;
        if (!WriteFile(m_pipe, bytes.constData(), DWORD(bytes.size()), &n, nullptr))
            return {};
        while (!m_buffer.contains('\n')) {
            char chunk[4096];
            if (!ReadFile(m_pipe, chunk, sizeof chunk, &n, nullptr) || n == 0)
                return {};
            m_buffer.append(chunk, qsizetype(n));
        }
        const qsizetype end = m_buffer.indexOf('\n');
        const QByteArray reply = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        return QJsonDocument::fromJson(reply).object();
    }

private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    QByteArray m_buffer;
};

} // namespace

class tst_control_win : public QObject
{
    Q_OBJECT

private slots:
    void requestsAndReplies_data();
    void requestsAndReplies();
    void aNameInUseIsRefused();
};

void tst_control_win::requestsAndReplies_data()
{
    QTest::addColumn<QStringList>("how");
    QTest::newRow("window") << QStringList{QStringLiteral("-platform"),
                                           QStringLiteral("offscreen")};
    QTest::newRow("no window") << QStringList{QStringLiteral("--no-window")};
}

void tst_control_win::requestsAndReplies()
{
    QFETCH(QStringList, how);
    const QString name = pipeName(QTest::currentDataTag());
    Run run(name, how);
    Client first(name, run.process());
    QVERIFY2(first.open(), qPrintable(run.process().readAllStandardError()));
    Client second(name, run.process());
    QVERIFY(second.open());

    const QJsonObject state = first.request(R"({"op":"state","id":"s"})");
    QCOMPARE(state.value("id").toString(), QStringLiteral("s"));
    QCOMPARE(state.value("ok").toBool(), true);
    const QJsonArray ports = state.value("ports").toArray();
    QCOMPARE(ports.size(), 2);
    for (const QJsonValue port : ports)
        QCOMPARE(port.toObject().value("status").toString(), QStringLiteral("closed"));

    QCOMPARE(second.request("not json").value("error").toString(),
             QStringLiteral("not JSON: illegal value at byte 1"));
    QCOMPARE(second.request(R"({"op":"send","port":1,"text":"x","id":2})"),
             QJsonObject({{"id", 2}, {"ok", false}, {"error", "port 1 is not open"}}));
    // A wait ends at its time on the program's timers.
    QCOMPARE(first.request(R"({"op":"wait","match":{"event":"message"},"timeout_ms":20})")
                 .value("error")
                 .toString(),
             QStringLiteral("no matching event within the timeout"));

    QCOMPARE(first.request(R"({"op":"quit"})").value("ok").toBool(), true);
    QVERIFY(run.process().waitForFinished(30000));
    QCOMPARE(run.process().exitCode(), 0);
    // Gone with the run.
    const std::wstring path = (QStringLiteral("\\\\.\\pipe\\") + name).toStdWString();
    QCOMPARE(WaitNamedPipeW(path.c_str(), 0), FALSE);
}

void tst_control_win::aNameInUseIsRefused()
{
    const QString name = pipeName("taken");
    // The full form and the bare name are the same pipe.
    const QStringList offscreen{QStringLiteral("-platform"), QStringLiteral("offscreen")};
    Run holder(QStringLiteral("\\\\.\\pipe\\") + name, offscreen);
    Client client(name, holder.process());
    QVERIFY2(client.open(), qPrintable(holder.process().readAllStandardError()));

    Run second(name, offscreen);
    QVERIFY(second.process().waitForFinished(30000));
    QCOMPARE(second.process().exitCode(), 2);
    // Among Qt's own lines about fonts, under Wine.
    const QStringList lines = QString::fromLocal8Bit(second.process().readAllStandardError())
                                  .split(QRegularExpression(QStringLiteral("\r?\n")));
    QVERIFY2(lines.contains(QStringLiteral("ferrin: Cannot make control pipe \\\\.\\pipe\\%1: "
                                           "another program listens there")
                                .arg(name)),
             qPrintable(lines.join(u'\n')));
    // The first run goes on.
    QCOMPARE(client.request(R"({"op":"state"})").value("ok").toBool(), true);
}

QTEST_GUILESS_MAIN(tst_control_win)
#include "tst_control_win.moc"
