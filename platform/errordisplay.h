#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QMessageBox;

// The single way an error reaches the operator: a modal box titled with the
// application title, one at a time.
class ErrorDisplay
{
public:
    using Presenter = std::function<void(const QString& title, const QString& text)>;

    static ErrorDisplay& instance();

    // Adds the closing full stop, then shows the text unless the same text is on
    // screen or already waiting. An error raised while a box is open waits for it.
    void show(const QString& message);

    // Tests put a recorder here; the default opens a QMessageBox.
    void setPresenter(Presenter presenter);
    void resetPresenter();

    static QString withFullStop(const QString& message);
    // The box the default presenter opens.
    static std::unique_ptr<QMessageBox> messageBox(const QString& title, const QString& text);

private:
    ErrorDisplay();

    Presenter m_presenter;
    bool m_presenting = false;
    QString m_onScreen;
    QStringList m_waiting;
};
