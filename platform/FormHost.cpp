/*
 * Keeps the single registered host and moves page panels into its host panel. There, a resize
 * filter keeps every child widget the size of the host. ShowInHost does nothing until Set has
 * registered a host.
 */
#include "FormHost.h"

#include <QApplication>
#include <QEvent>

namespace {

FormHost *g_Host = nullptr;

// Keeps every panel in the host as large as the host, as a client-aligned panel would be.
class FillHost : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            auto *host = static_cast<QWidget *>(watched);
            for (QObject *child : host->children())
                if (child->isWidgetType())
                    static_cast<QWidget *>(child)->setGeometry(host->rect());
        }
        return false;
    }
};

} // namespace

FormHost *FormHost::Get()
{
    return g_Host;
}

void FormHost::Set(FormHost *host)
{
    g_Host = host;
}

void ShowInHost(QWidget *panel)
{
    if (!panel || !g_Host)
        return;
    QWidget *host = g_Host->HostPanel();
    // Searching the direct children finds an earlier FillHost, so repeated calls install only one
    // filter.
    if (!host->findChild<FillHost *>(QString(), Qt::FindDirectChildrenOnly))
        host->installEventFilter(new FillHost(host));
    if (panel->parentWidget() != host)
        panel->setParent(host);
    panel->setGeometry(host->rect());
    panel->show();
    panel->raise();
    // Runs pending events so the shown panel is laid out and painted before the caller goes on.
    QApplication::processEvents();
}
