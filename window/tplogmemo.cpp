#include "tplogmemo.h"

#include "configdir.h"
#include "eventlogfile.h"
#include "guard.h"
#include "shownline.h"
#include "ttimer.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int defaultMaxLines = 100;
// Often enough to look immediate, rare enough that a stream of messages is not held up by
// redrawing the window after each one.
constexpr int showIntervalMs = 25;
// How far a burst may run past MaxLines before AddLine trims without waiting for the timer.
constexpr int burstAllowance = 1000;

// The classic grey of an inactive window border.
const QColor inactiveBorderColor(0xD4, 0xD0, 0xC8);

// Laying out a line costs many times its length in time and memory: a message of
// megabytes would freeze the program. The window shows the start of a longer line and how
// much it left out; Lines() and the log file keep it whole.
constexpr qsizetype longestShownLine = 2000;

} // namespace

TplogMemo::TplogMemo(QWidget* owner) : QPlainTextEdit(owner), m_logFile(new EventLogFile(this))
{
    setReadOnly(true);
    // The log runs for weeks; an undo record of every line and every trim would grow
    // without limit.
    setUndoRedoEnabled(false);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, inactiveBorderColor);
    // Dark desktop themes bring light text, unreadable on the grey.
    colors.setColor(QPalette::Text, Qt::black);
    setPalette(colors);

    m_showTimer = new QTimer(this);
    m_showTimer->setSingleShot(true);
    connect(m_showTimer, &QTimer::timeout, this, &TplogMemo::showPending);

    // Following the newest line is a state that only the reader changes, by moving the
    // scrollbar. The view grows after a line is in as well, when the scrollbar first
    // appears and the narrower view wraps lines that fitted before: a check of the
    // scrollbar at the moment a line goes in would lose the end for good.
    QScrollBar* bar = verticalScrollBar();
    bindGuarded(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_followNewest)
            scrollToNewest();
    });
    bindGuarded(bar, &QScrollBar::valueChanged, this,
                [this](int value) { m_followNewest = value == verticalScrollBar()->maximum(); });

    m_trimTimer = new TTimer(this);
    m_trimTimer->setEnabled(false);
    m_trimTimer->setInterval(m_checkTimeout);
    bindGuarded(m_trimTimer, &TTimer::OnTimer, this, [this] { TrimLines(); });
}

TplogMemo::~TplogMemo() = default;

void TplogMemo::setMaxLines(int lines)
{
    m_maxLines = lines <= 0 ? defaultMaxLines : lines;
    updateTrimTimer();
}

void TplogMemo::setCheckTimeout(int ms)
{
    m_checkTimeout = ms;
    m_trimTimer->setInterval(ms);
}

void TplogMemo::setTrimming(bool on)
{
    m_trimming = on;
    updateTrimTimer();
}

bool TplogMemo::trimming() const
{
    return m_trimming;
}

// A timer that found nothing to trim would only wake the idle program five times a second.
void TplogMemo::updateTrimTimer()
{
    m_trimTimer->setEnabled(m_trimming && lineCount() > m_maxLines);
}

void TplogMemo::AddLine(const QByteArray& msg)
{
    // Built in place: a message may be many megabytes long, and each copy costs twice that.
    QString line;
    if (m_incDateTime) {
        const QString& stamp = m_stamp.now();
        line.reserve(stamp.size() + msg.size());
        line.append(stamp);
    } else {
        line.reserve(msg.size());
    }
    line.append(QLatin1String(msg.constData(), msg.size()));
    m_pendingMessageStarts.append(line.size() - msg.size());
    m_lines.append(std::move(line));
    ++m_pending;
    // A burst can outrun the trim timer; bound what it leaves behind.
    if (lineCount() > m_maxLines + burstAllowance && trimming())
        TrimLines();
    else if (lineCount() > m_maxLines)
        updateTrimTimer();
    // Laying out and drawing a line costs far more than the rest of a receive event, so
    // lines go into the document together, on the next turn of the event loop or, while
    // they keep coming, a little later.
    if (!m_showTimer->isActive()) {
        const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : showIntervalMs;
        m_showTimer->start(int(std::max<qint64>(0, showIntervalMs - since)));
    }
    m_logFile->writeLine(msg);
}

void TplogMemo::showPending()
{
    m_sinceShown.start();
    // A batch larger than the window keeps would only be trimmed again: never lay it out.
    if (trimming() && m_pending > m_maxLines)
        TrimLines();
    if (m_pending == 0)
        return;
    // A line the operator has seen must survive a power cut too. The sync waits until the
    // event that wrote the lines (and its ACK) is over, and covers all of them at once.
    m_logFile->sync();
    // One insertion for all of them costs a quarter less than one per line. The document
    // starts a block at each LF; the lines' own CR and LF are written out as <CR> and <LF>.
    const qsizetype first = m_lines.size() - m_pending;
    QString text;
    // An empty document still has one empty block, which takes the first line.
    if (first > 0)
        text.append(u'\n');
    for (qsizetype i = first; i < m_lines.size(); ++i) {
        if (i > first)
            text.append(u'\n');
        text.append(
            shownLine(m_lines.at(i), m_pendingMessageStarts.at(i - first), longestShownLine));
    }
    m_pendingMessageStarts.clear();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    m_pending = 0;

    if (m_followNewest)
        scrollToNewest();
}

void TplogMemo::scrollToNewest()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TplogMemo::TrimLines()
{
    const int excess = lineCount() - m_maxLines;
    if (excess <= 0)
        return;
    const int shown = lineCount() - m_pending;
    const int fromShown = std::min(excess, shown);
    m_lines.remove(0, excess);
    m_pending -= excess - fromShown;
    m_pendingMessageStarts.remove(0, excess - fromShown);
    removeShownLines(fromShown, shown);
    updateTrimTimer();
}

void TplogMemo::removeShownLines(int count, int shown)
{
    if (count == 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    const bool following = m_followNewest;
    const int top = bar->value();

    QTextCursor cursor(document());
    cursor.beginEditBlock();
    if (count == shown)
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
    cursor.removeSelectedText();
    cursor.endEditBlock();

    // Someone reading further up keeps their place while older lines go.
    if (following)
        scrollToNewest();
    else
        bar->setValue(top - count);
}

// The file takes each line in the AddLine that wrote it, so a crash of this program loses
// nothing. The sync to the disk waits for the display update: it takes from half a
// millisecond to many, longer than a receive event may take.
void TplogMemo::openLogFile()
{
    m_logFile->open(configFilePath(m_fileName), m_fileAppend);
}

void TplogMemo::closeLogFile()
{
    m_logFile->close();
}

bool TplogMemo::logFileOpen() const
{
    return m_logFile->isOpen();
}

void TplogMemo::retryLogFile()
{
    m_logFile->retry();
}

void TplogMemo::setClock(std::unique_ptr<LogClock> clock)
{
    m_stamp.setClock(std::move(clock));
}

void TplogMemo::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        m_stamp.invalidate();
    QPlainTextEdit::changeEvent(event);
}

void TplogMemo::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_menuActions.isEmpty()) {
        QPlainTextEdit::contextMenuEvent(event);
        return;
    }
    // As the text box shows its own: no event loop of the menu's, so the link goes on.
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addActions(m_menuActions);
    menu->popup(event->globalPos());
}

QString TplogMemo::dateTimeText(const QDateTime& when)
{
    return LogStamp::dateTimeText(when);
}
