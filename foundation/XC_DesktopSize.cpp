/*
 * Stores the primary screen's pixel size in g_DesktopSize; the sizes are zeroed first, so a failed
 * Load reports 0 by 0.
 */
#include "XC_DesktopSize.h"

#include <QGuiApplication>
#include <QScreen>

XC_DesktopSize g_DesktopSize;

bool XC_DesktopSize::Load()
{
    m_Right = m_Bottom = 0;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    QRect rect = screen->geometry();
    m_Right = rect.width();
    m_Bottom = rect.height();
    return true;
}
