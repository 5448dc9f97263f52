#include "trafficwindow.h"

#include "chunktext.h"
#include "errordisplay.h"
#include "guard.h"
#include "settingsfile.h"
#include "trafficfiles.h"
#include "trafficrecord.h"
#include "trafficstore.h"
#include "traffictablemodel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <set>

namespace {

const QString kRecordFilter = QStringLiteral("Records (*.jsonl)");
const QString kTextFilter = QStringLiteral("Text (*.txt)");

} // namespace

TrafficWindow::TrafficWindow(TrafficStore& store, const TrafficHeader& header, QWidget* parent)
    : QWidget(parent, Qt::Window), m_store(store), m_header(header)
{
    build();
    setWindowTitle(QStringLiteral("Traffic"));
}

TrafficWindow::TrafficWindow(std::unique_ptr<TrafficStore> store,
                             std::unique_ptr<TrafficHeader> header)
    : QWidget(nullptr, Qt::Window), m_ownStore(std::move(store)), m_ownHeader(std::move(header)),
      m_store(*m_ownStore), m_header(*m_ownHeader)
{
    build();
}

TrafficWindow::~TrafficWindow() = default;

TrafficWindow* TrafficWindow::openRecord(const QString& path, QString& problem)
{
    auto store = std::make_unique<TrafficStore>();
    auto header = std::make_unique<TrafficHeader>();
    const TrafficRecord::Read read = TrafficRecord::read(path, *store);
    problem = read.problem;
    if (!problem.isEmpty() && store->size() == 0)
        return nullptr;
    *header = read.header;
    auto* window = new TrafficWindow(std::move(store), std::move(header));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Traffic \u2014 %1").arg(QFileInfo(path).fileName()));
    window->m_problem = problem;
    window->showStatus();
    return window;
}

void TrafficWindow::build()
{
    setObjectName(QStringLiteral("TrafficWindow"));
    // Closing the main window ends the run, whatever traffic windows are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_model = new TrafficTableModel(m_store, m_header, this);

    auto* tools = new QToolBar(this);
    QAction* pause = m_pause = tools->addAction(QStringLiteral("Pause"));
    pause->setObjectName(QStringLiteral("pause"));
    pause->setCheckable(true);
    pause->setToolTip(QStringLiteral("Stop showing new rows; the record goes on"));
    QAction* clear = tools->addAction(QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("clear"));
    tools->addSeparator();
    m_portFilter = new QComboBox(tools);
    m_portFilter->setObjectName(QStringLiteral("portFilter"));
    m_portFilter->addItems(
        {QStringLiteral("Both ports"), QStringLiteral("Port 1"), QStringLiteral("Port 2")});
    tools->addWidget(m_portFilter);
    m_directionFilter = new QComboBox(tools);
    m_directionFilter->setObjectName(QStringLiteral("directionFilter"));
    m_directionFilter->addItems(
        {QStringLiteral("In and out"), QStringLiteral("In"), QStringLiteral("Out")});
    tools->addWidget(m_directionFilter);
    tools->addSeparator();
    m_find = new QLineEdit(tools);
    m_find->setObjectName(QStringLiteral("find"));
    m_find->setPlaceholderText(QStringLiteral("Find"));
    m_find->setClearButtonEnabled(true);
    tools->addWidget(m_find);
    m_findHex = new QCheckBox(QStringLiteral("Hex"), tools);
    m_findHex->setObjectName(QStringLiteral("findHex"));
    tools->addWidget(m_findHex);
    QAction* findAgain = tools->addAction(QStringLiteral("Find next"));
    findAgain->setObjectName(QStringLiteral("findNext"));
    findAgain->setShortcut(QKeySequence::FindNext);
    tools->addSeparator();
    QAction* copy = tools->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QAction* save = tools->addAction(QStringLiteral("Save\u2026"));
    save->setObjectName(QStringLiteral("save"));
    save->setShortcut(QKeySequence::Save);
    QAction* open = tools->addAction(QStringLiteral("Open\u2026"));
    open->setObjectName(QStringLiteral("open"));
    open->setShortcut(QKeySequence::Open);
    auto* findShortcut = new QAction(this);
    findShortcut->setShortcut(QKeySequence::Find);
    addAction(findShortcut);
    addAction(copy);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    // Rows of one height: measuring each of 100,000 would cost more than drawing them.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetrics metrics(fixed);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(
        std::max(metrics.height(), m_table->fontMetrics().height()) + 4);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setStretchLastSection(true);
    // Each column as wide as its longest usual text, the text taking what is left.
    const auto fit = [this](int column, const QString& sample, const QFontMetrics& font) {
        m_table->setColumnWidth(column, font.horizontalAdvance(sample) + 16);
    };
    const QFontMetrics plain = m_table->fontMetrics();
    fit(TrafficTableModel::Time, QStringLiteral("00:00:00.000"), plain);
    fit(TrafficTableModel::SincePrevious, QStringLiteral("+0000.000 ms"), plain);
    fit(TrafficTableModel::Port, QStringLiteral("Port"), plain);
    fit(TrafficTableModel::Direction, QStringLiteral("out"), plain);
    fit(TrafficTableModel::Length, QStringLiteral("Length"), plain);
    fit(TrafficTableModel::Mark, QStringLiteral("operator"), plain);
    fit(TrafficTableModel::Held, QStringLiteral("1 held, out +000.000 ms"), plain);
    // Sixteen bytes and the count of the rest.
    fit(TrafficTableModel::Hex, QString(ChunkText::BytesPerLine * 3 + 6, QLatin1Char('0')),
        metrics);

    m_dump = new QPlainTextEdit(this);
    m_dump->setObjectName(QStringLiteral("dump"));
    m_dump->setReadOnly(true);
    m_dump->setFont(fixed);
    m_dump->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_table);
    split->addWidget(m_dump);
    split->setStretchFactor(0, 5);
    split->setStretchFactor(1, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    // Freely resizable: no least size of the layout's put on the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(tools);
    layout->addWidget(split, 1);
    layout->addWidget(m_status);

    // Every handler behind the one guard: nothing it raises crosses the event loop.
    bindGuarded(pause, &QAction::toggled, this, [this](bool on) { m_model->setPaused(on); });
    bindGuarded(clear, &QAction::triggered, this, [this] { m_model->clear(); });
    bindGuarded(m_portFilter, &QComboBox::currentIndexChanged, this,
                [this](int index) { m_model->setPortFilter(index); });
    bindGuarded(m_directionFilter, &QComboBox::currentIndexChanged, this,
                [this](int index) { m_model->setDirectionFilter(index - 1); });
    const auto find = [this] {
        if (!m_find->text().isEmpty() && !findNext(m_find->text(), m_findHex->isChecked()))
            m_status->setText(QStringLiteral("Not found: %1").arg(m_find->text()));
    };
    bindGuarded(findAgain, &QAction::triggered, this, find);
    bindGuarded(m_find, &QLineEdit::returnPressed, this, find);
    bindGuarded(findShortcut, &QAction::triggered, this, [this] {
        m_find->setFocus();
        m_find->selectAll();
    });
    bindGuarded(copy, &QAction::triggered, this, [this] { copyRows(); });
    bindGuarded(save, &QAction::triggered, this, [this] { askToSave(); });
    bindGuarded(open, &QAction::triggered, this, [this] { askToOpen(); });
    bindGuarded(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this] { showSelected(); });
    // Taken before the rows change, so that a reader who scrolled up stays where they are.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = m_table->verticalScrollBar();
        m_table->setProperty("atBottom", bar->value() == bar->maximum());
    });
    bindGuarded(m_model, &TrafficTableModel::updated, this, [this] {
        followNewest(m_table->property("atBottom").toBool());
        showStatus();
    });
    placeAsBefore();
    showStatus();
}

void TrafficWindow::placeAsBefore()
{
    resize(960, 540);
    const SettingsFile::WindowPlace place = SettingsFile::loadTrafficWindow();
    if (place.known)
        setGeometry(place.left, place.top, place.width, place.height);
}

void TrafficWindow::keepPlace() const
{
    const QRect at = geometry();
    SettingsFile::saveTrafficWindow({at.x(), at.y(), at.width(), at.height(), true});
}

void TrafficWindow::closeEvent(QCloseEvent* event)
{
    // A settings file that cannot be written is said; the window closes all the same.
    guarded([this] { keepPlace(); });
    QWidget::closeEvent(event);
}

void TrafficWindow::showEvent(QShowEvent* event)
{
    m_model->setPaused(m_pause->isChecked());
    QWidget::showEvent(event);
}

void TrafficWindow::hideEvent(QHideEvent* event)
{
    m_model->setPaused(true);
    QWidget::hideEvent(event);
}

void TrafficWindow::showStatus()
{
    QString text = QStringLiteral("%1 rows").arg(m_model->rowCount());
    if (m_store.letGo() > 0)
        text += QStringLiteral("; %1 older let go (the newest %2 are kept)")
                    .arg(m_store.letGo())
                    .arg(m_store.bound());
    if (m_pause->isChecked())
        text += QStringLiteral("; paused");
    if (!m_problem.isEmpty())
        text += QStringLiteral("; %1").arg(m_problem);
    m_status->setText(text);
}

void TrafficWindow::showSelected()
{
    const QModelIndex current = m_table->currentIndex();
    m_dump->setPlainText(current.isValid() ? ChunkText::hexDump(m_model->chunk(current.row()).bytes)
                                           : QString());
}

void TrafficWindow::followNewest(bool wasAtBottom)
{
    if (wasAtBottom)
        m_table->scrollToBottom();
}

bool TrafficWindow::findNext(const QString& needle, bool hex)
{
    const QByteArray bytes = hex ? QByteArray::fromHex(needle.toLatin1()) : QByteArray();
    if (hex && bytes.isEmpty())
        return false;
    const int count = m_model->rowCount();
    const int start = m_table->currentIndex().isValid() ? m_table->currentIndex().row() + 1 : 0;
    for (int step = 0; step < count; ++step) {
        const int row = (start + step) % count;
        const TrafficChunk& chunk = m_model->chunk(row);
        const bool found = hex ? chunk.bytes.contains(bytes)
                               : ChunkText::text(chunk.bytes).contains(needle, Qt::CaseInsensitive);
        if (found) {
            m_table->selectRow(row);
            m_table->scrollTo(m_model->index(row, 0));
            return true;
        }
    }
    return false;
}

QString TrafficWindow::copyRows()
{
    std::set<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    QString text;
    for (const int row : rows)
        text +=
            ChunkText::row(m_header.startUs, m_model->chunk(row), m_model->previousT(row)) + u'\n';
    QApplication::clipboard()->setText(text);
    return text;
}

QString TrafficWindow::saveText(const QString& path) const
{
    return TrafficFiles::saveText(path, *m_model, m_header.startUs);
}

QString TrafficWindow::saveRecord(const QString& path) const
{
    return TrafficFiles::saveRecord(path, *m_model, m_header);
}

void TrafficWindow::askToSave()
{
    // open(), not exec(): the dialog runs no event loop of its own.
    auto* dialog = new QFileDialog(this, QStringLiteral("Save the rows shown"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({kRecordFilter, kTextFilter});
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog](const QString& path) {
        guarded([&] {
            const bool record = dialog->selectedNameFilter() == kRecordFilter;
            const QString problem = record ? saveRecord(path) : saveText(path);
            if (!problem.isEmpty())
                ErrorDisplay::instance().show(
                    QStringLiteral("Cannot save the traffic to %1").arg(path),
                    {path, problem, QString()});
        });
    });
    dialog->open();
}

void TrafficWindow::askToOpen()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Open a record"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({kRecordFilter, QStringLiteral("All files (*)")});
    connect(dialog, &QFileDialog::fileSelected, this, [](const QString& path) {
        guarded([&] {
            QString problem;
            TrafficWindow* window = openRecord(path, problem);
            if (!window) {
                ErrorDisplay::instance().show(QStringLiteral("Cannot open the record %1").arg(path),
                                              {path, problem, QString()});
                return;
            }
            window->show();
        });
    });
    dialog->open();
}
