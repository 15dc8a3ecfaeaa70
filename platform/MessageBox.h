#pragma once
#include <QMessageBox>

#include <functional>

// A message box that tests can answer. While an answerer is set it is asked instead of showing
// the box, and its button is the answer.
using MessageAnswerer =
    std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, const QString &title, const QString &text)>;

QMessageBox::StandardButton ShowMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
void SetMessageAnswerer(MessageAnswerer answerer);
