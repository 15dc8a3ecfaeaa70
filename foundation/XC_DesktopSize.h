#pragma once

// The primary screen's size in pixels, taken once when the program starts. Load() needs the
// QApplication, so main() calls it right after building that.
class XC_DesktopSize
{
public:
    // False (sizes 0) when there is no application object or no screen.
    bool Load();

    int m_Right = 0;  // width
    int m_Bottom = 0; // height
};

extern XC_DesktopSize g_DesktopSize;
