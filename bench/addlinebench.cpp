// The cost of one line in a shown event window, with a short log and with a long one: the
// AddLine call itself, and the deferred turn of the event loop that lays the new lines out
// and paints them.
//
// usage: addlinebench [rounds]
#include "tplogmemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Counts the paints of the text area, to show that each timed turn really painted.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

struct Stats
{
    double mean = 0;
    double median = 0;
};

Stats statsOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    Stats s;
    for (double v : values)
        s.mean += v;
    s.mean /= double(values.size());
    s.median = values[values.size() / 2];
    return s;
}

// Posted layouts and the paint they ask for; the paint is posted by the layout itself.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct Row
{
    int logLines;
    int linesPerTurn;
    Stats addLine;
    Stats turnPerLine;
    double paintsPerTurn;
};

// The log holds `logLines`; each round adds `perTurn` lines as one message does, times the
// event loop turn that shows them, then trims back to `logLines` untimed.
Row measure(int logLines, int perTurn, int rounds)
{
    TplogMemo memo;
    memo.setIncDateTime(true);
    memo.setMaxLines(logLines);
    // The window's size for it.
    memo.resize(305, 185);
    memo.show();
    PaintCounter counter;
    memo.viewport()->installEventFilter(&counter);

    char text[32];
    for (int i = 0; i < logLines; ++i) {
        std::snprintf(text, sizeof text, "MSG %05d", i % 100000);
        memo.AddLine(text);
        if (i % 1000 == 999)
            settle();
    }
    settle();

    std::vector<double> addNs, turnNs;
    addNs.reserve(size_t(rounds) * size_t(perTurn));
    QElapsedTimer clock;
    int timedPaints = 0;
    // Two passes: the calls back to back, as a stream of messages makes them; then the turns
    // that show the lines, each after the 25 ms the window waits between showings.
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < perTurn; ++k) {
                std::snprintf(text, sizeof text,
                              k % 2 ? "Port 1, Message acknowledged" : "MSG %05d", r % 100000);
                const QByteArray line(text);
                clock.start();
                memo.AddLine(line);
                if (pass == 0)
                    addNs.push_back(double(clock.nsecsElapsed()));
            }
            if (pass == 1)
                QThread::msleep(30);
            const int paintsBefore = counter.paints;
            clock.start();
            settle();
            if (pass == 1) {
                turnNs.push_back(double(clock.nsecsElapsed()) / perTurn);
                timedPaints += counter.paints - paintsBefore;
            }
            memo.TrimLines();
            settle();
        }
    }
    if (memo.lineCount() != logLines)
        std::fprintf(stderr, "addlinebench: the log holds %d lines, not %d\n", memo.lineCount(),
                     logLines);
    return {logLines, perTurn, statsOf(addNs), statsOf(turnNs), double(timedPaints) / rounds};
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;

    std::vector<Row> rows;
    for (int logLines : {100, 100000}) {
        for (int perTurn : {2, 100})
            rows.push_back(measure(logLines, perTurn, perTurn == 2 ? rounds : rounds / 10));
    }

    std::printf("AddLine in a shown TplogMemo (305×185, IncDateTime on): the call, and the "
                "event loop turn after it that lays out and paints the new lines (%d rounds).\n\n",
                rounds);
    std::printf("| lines in the log | lines per turn | AddLine mean / median (µs) | "
                "turn per line, mean / median (µs) |\n");
    std::printf("|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        std::printf("| %d | %d | %.1f / %.1f | %.1f / %.1f |\n", r.logLines, r.linesPerTurn,
                    r.addLine.mean / 1000, r.addLine.median / 1000, r.turnPerLine.mean / 1000,
                    r.turnPerLine.median / 1000);
    }
    std::fprintf(stderr, "paints per timed turn:");
    for (const Row& r : rows)
        std::fprintf(stderr, " %.2f", r.paintsPerTurn);
    std::fprintf(stderr, "\n");
    return 0;
}
