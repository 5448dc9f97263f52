#pragma once

#include "errordisplay.h"

#include <QStringList>

// Stands in for the message box while alive: records what would have been shown.
class ErrorRecorder
{
public:
    ErrorRecorder()
    {
        ErrorDisplay::instance().setPresenter([this](const QString& title, const QString& text) {
            titles.append(title);
            texts.append(text);
        });
    }
    ~ErrorRecorder() { ErrorDisplay::instance().resetPresenter(); }
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    QStringList titles;
    QStringList texts;
};
