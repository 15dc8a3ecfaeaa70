#include "FormPage.h"

#include "FormHost.h"

FormPage::FormPage(QWidget *parent) : QWidget(parent)
{
    // The page itself never shows; only its work panel does, inside the host.
    setVisible(false);
}

void FormPage::ShowPanel(QWidget *panel)
{
    ShowInHost(panel);
}
