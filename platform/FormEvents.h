#pragma once
#include <QChar>
#include <QObject>
#include <functional>

class QMouseEvent;
class QTimer;
class QWidget;

// Events of the form library that Qt widgets carry as events rather than signals. Each connection lives as
// long as the widget. Check boxes connect their click handler to toggled (it runs on every change of the
// check, by the user or by code), combo boxes their change handler to activated (the user's choice only),
// track bars theirs to valueChanged (positions are clamped; it runs only on a real change).

// A mouse press on the widget, any button; the handler looks at the button.
void ConnectMouseDown(QWidget *widget, std::function<void(QMouseEvent *)> handler);

// A left click: press and release over the widget. The press does not reach the widgets below, which keeps
// a click surface's click from also dragging the panel under it.
void ConnectClick(QWidget *widget, std::function<void()> handler);

// A key press that types a character (keys without one, like arrows or F1, and Tab, which moves the focus,
// are not seen). The handler may
// set the character to 0 to drop it, or change it.
void ConnectKeyPress(QWidget *widget, std::function<void(QChar &key)> handler);

// The widget lost the keyboard focus (the user left it).
void ConnectExit(QWidget *widget, std::function<void()> handler);

// Keeps the widget's distance to its parent's right edge as the parent resizes.
void AnchorRight(QWidget *widget, int rightGap);
// Keeps the widget's distance to its parent's bottom edge as the parent resizes.
void AnchorBottom(QWidget *widget, int bottomGap);

// Switching a timer on leaves a running one alone (it is not restarted); off stops it.
void SetTimerEnabled(QTimer *timer, bool on);
