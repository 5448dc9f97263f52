/*
 * Shows error messages to the operator one at a time. The outermost show() drains the queue
 * through the presenter; calls made while a box is up only add to it.
 */
#include "errordisplay.h"

#include <QApplication>
#include <QMessageBox>

namespace {

void showMessageBox(const QString& title, const QString& text)
{
    ErrorDisplay::messageBox(title, text)->exec();
}

} // namespace

ErrorDisplay& ErrorDisplay::instance()
{
    static ErrorDisplay display;
    return display;
}

ErrorDisplay::ErrorDisplay() : m_presenter(showMessageBox) {}

void ErrorDisplay::setPresenter(Presenter presenter)
{
    m_presenter = std::move(presenter);
}

void ErrorDisplay::resetPresenter()
{
    m_presenter = showMessageBox;
}

std::unique_ptr<QMessageBox> ErrorDisplay::messageBox(const QString& title, const QString& text)
{
    return std::make_unique<QMessageBox>(QMessageBox::Critical, title, text, QMessageBox::Ok);
}

QString ErrorDisplay::withFullStop(const QString& message)
{
    // Compares character codes: letters and digits lie above '.', so "Port busy" gains a stop,
    // while a text ending in '.', '!' or ')' stays as it is.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ErrorDisplay::show(const QString& message)
{
    const QString text = withFullStop(message);
    // A text already on screen or waiting is dropped, so a repeating fault cannot pile up boxes.
    if ((m_presenting && text == m_onScreen) || m_waiting.contains(text))
        return;
    m_waiting.append(text);
    // The box runs its own event loop, so timers and serial events keep coming and may
    // raise errors of their own; those queue up behind the open box.
    if (m_presenting)
        return;
    m_presenting = true;
    // Checked anew after each box, since more may have been queued while it was up.
    while (!m_waiting.isEmpty()) {
        m_onScreen = m_waiting.takeFirst();
        const QString title =
            QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
        m_presenter(title, m_onScreen);
    }
    m_onScreen.clear();
    m_presenting = false;
}
