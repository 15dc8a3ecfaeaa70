/*
 * Shows a Picture in a QLabel as a pixmap and sizes the label to the picture's pixels.
 */
#include "PictureControl.h"

#include "Picture.h"

#include <QLabel>
#include <QPixmap>

bool ShowPicture(QLabel *control, const Picture &picture)
{
    if (!control || !picture.IsValid())
        return false;
    control->setPixmap(QPixmap::fromImage(picture.Image()));
    control->resize(picture.Width(), picture.Height());
    return true;
}
