#pragma once
#include <QPoint>
#include <QString>

class QPainter;

// Drawing with the form library's rules on a QPainter: a line leaves out its end point (so joined lines
// draw each pixel once) and text is placed by the top of its line, not by its baseline.
class Canvas
{
public:
    explicit Canvas(QPainter &painter) : painter(painter) {}

    void MoveTo(int x, int y) { pen = QPoint(x, y); }
    void LineTo(int x, int y); // draws from the pen position up to, not including, (x, y); the pen moves there
    void TextOut(int x, int y, const QString &text);
    QPoint PenPos() const { return pen; }

private:
    QPainter &painter;
    QPoint pen;
};
