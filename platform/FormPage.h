#pragma once
#include <QWidget>

// A page form: built from its layout at start, never shown as a window of its own. Showing the page moves
// its work panel into the main window's host panel (ShowInHost).
class FormPage : public QWidget
{
    Q_OBJECT
public:
    explicit FormPage(QWidget *parent = nullptr);

protected:
    // The page's own work panel, brought to the front of the host panel.
    void ShowPanel(QWidget *panel);
};
