/*
 * Draws lines that leave out their end point, and text placed by its top, by collecting Bresenham
 * points from the pen position and painting them.
 */
#include "Canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVector>
#include <cstdlib>

void Canvas::LineTo(int x, int y)
{
    // Bresenham from the pen position; the last point is the one before (x, y).
    int x0 = pen.x(), y0 = pen.y();
    const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
    const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    QVector<QPoint> points;
    // From (0, 0) to (3, 1) the loop collects (0, 0), (1, 0) and (2, 1), then stops on reaching
    // (3, 1).
    points.reserve(std::max(dx, -dy));
    while (x0 != x || y0 != y) {
        points.append(QPoint(x0, y0));
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    pen = QPoint(x, y);
    if (points.isEmpty())
        return;
    if (painter.pen().widthF() <= 1.0) {
        painter.drawPoints(points.constData(), int(points.size()));
    } else {
        // A wide pen joins the first and last collected points, so its line still stops short of
        // the end point.
        painter.drawLine(points.first(), points.last());
    }
}

void Canvas::TextOut(int x, int y, const QString &text)
{
    painter.drawText(x, y + QFontMetrics(painter.font()).ascent(), text);
}
