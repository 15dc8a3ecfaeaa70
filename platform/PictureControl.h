#pragma once
// A picture control: a label that shows a Picture and takes the picture's size.

class QLabel;
class Picture;

// False (the label left as it is) without a label or for an empty picture.
bool ShowPicture(QLabel *control, const Picture &picture);
