#pragma once

#include "errordisplay.h"

#include <memory>

class QMessageBox;

// The error display's message boxes: the widgets half of showing an error.
namespace ErrorBoxes {

// A stop sign, the text, the device and the reason below it, one OK button.
std::unique_ptr<QMessageBox> messageBox(const ErrorBox& box);
// Opens it without waiting; ErrorDisplay::boxClosed() follows its OK.
void open(const ErrorBox& box);
// Takes down the box open() put up, unanswered; ErrorDisplay::boxClosed() follows.
void close();
// Offscreen and minimal platforms have nobody to press OK.
bool canShow();
// What the program reports through: standard error, and a box where there is a screen.
ErrorDisplay::Output output();

} // namespace ErrorBoxes
