#pragma once

#include "trafficchunk.h"

#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class TrafficStore;
class TrafficTableModel;

// The traffic window: a row per chunk, newest at the bottom, the selected chunk's every byte
// below. A window of its own beside the main window; it never holds up the link (its files
// are chosen in dialogs that run no loop of their own). Its size and place are kept in the
// settings file as it closes.
class TrafficWindow : public QWidget
{
    Q_OBJECT

public:
    // Over `store` and its `header`, both outliving the window.
    TrafficWindow(TrafficStore& store, const TrafficHeader& header, QWidget* parent = nullptr);
    ~TrafficWindow() override;

    // A window of the record at `path`, owning what it shows; nullptr and `problem` when the
    // file cannot be read at all. A record read in part shows that part, its problem said.
    static TrafficWindow* openRecord(const QString& path, QString& problem);

    TrafficTableModel& rows() const { return *m_model; }
    QTableView* table() const { return m_table; }

    // Selects the next row after the current one whose text (or, with `hex`, whose bytes)
    // holds `needle`, from the top once past the end; false when none does.
    bool findNext(const QString& needle, bool hex);
    // Puts the selected rows on the clipboard as text, and returns it.
    QString copyRows();
    // Each returns an empty text, or why it failed.
    QString saveText(const QString& path) const;
    QString saveRecord(const QString& path) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // A window out of sight takes no rows; shown again, it catches up at once.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TrafficWindow(std::unique_ptr<TrafficStore> store, std::unique_ptr<TrafficHeader> header);
    void build();
    void placeAsBefore();
    void keepPlace() const;
    void showStatus();
    void showSelected();
    void followNewest(bool wasAtBottom);
    void askToSave();
    void askToOpen();

    // A record's window owns these; the live one's come from the traffic.
    std::unique_ptr<TrafficStore> m_ownStore;
    std::unique_ptr<TrafficHeader> m_ownHeader;
    TrafficStore& m_store;
    const TrafficHeader& m_header;
    TrafficTableModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QPlainTextEdit* m_dump = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_find = nullptr;
    QCheckBox* m_findHex = nullptr;
    QComboBox* m_portFilter = nullptr;
    QComboBox* m_directionFilter = nullptr;
    QAction* m_pause = nullptr;
    QString m_problem;
};
