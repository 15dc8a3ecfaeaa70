#pragma once
// The pictures of the "Print Picture" page and the drawing of its preview, without widgets.
// The page holds one MC_WorkPicture; its handlers call in here and show the results.

#include "Picture.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <cstddef>
#include <string>
#include <vector>

class MC_WorkPicture {
public:
    // The stages of a picture: the loaded picture in grey, the same fitted to the work area (or
    // resized by Image Size), its black-and-white form that is burned, and the rendered text.
    Picture source;
    Picture working;
    Picture processed;
    Picture text;

    // What the stages depend on; the page keeps these in step with its controls.
    int workWidth = 100;   // mm
    int workHeight = 100;  // mm
    double pixelSize = 0.1; // mm
    int dragX = 0;          // pixels: picture pixel = raster pixel + offset
    int dragY = 0;

    // mm ÷ pixel size, truncated toward zero.
    int MmToPixels(double mm) const;

    // Decoder format code for a picture file name (letters case-blind): tga 7, wmf 10, tif/tiff 6,
    // gif 2, bmp 1, png 4, jpg/jpeg 3; 0 for a name the page does not load.
    static int PictureFileFormat(const std::string &path);

    // Reads and loads a picture file; false (nothing changed) for another extension or a failed read.
    bool LoadPictureFile(const std::string &path);
    // Makes the bytes the current picture: a failed decode or a side of 9 pixels or less gives
    // false and changes nothing. Otherwise the drag offset is cleared, the source becomes the
    // picture in grey and the working picture the source shrunk into the work area.
    bool LoadPictureData(const void *data, std::size_t size, int format);
    // Whether the last failed load was refused for the picture's size, so the page can say so.
    bool loadTooLarge = false;

    // Shrinks a picture of w × h into W × H pixels keeping its proportions (never enlarges).
    static QSize FitSize(int w, int h, int W, int H);

    // Every pixel of the processed and the text picture becomes its opposite colour.
    void Invert();
    // Mirrors each row of the processed picture.
    void Flip();
    // Clears dots with no dark neighbour from the processed picture.
    void ClearPixle();

    // Resamples the source so that a dark part of w × h mm becomes nw × nh mm. Refused (with the
    // reason, nothing changed) when the dark part has no extent or the result would be empty or
    // beyond kMaxImagePixels; an empty text means done.
    std::string ImageSize(float w, float h, double nw, double nh);
    // ImageSize's refusal without resampling; empty when it would be done.
    std::string ImageSizeRefusal(float w, float h, double nw, double nh) const;
    static constexpr long long kMaxImagePixels = 64LL * 1000 * 1000;

    // Text rendered into a picture: every line top-aligned below the previous one (an empty line is
    // as high as a blank), on a white canvas of canvasSize whose top-left block the text picture
    // takes (rows bottom-up, so its bottom row is the last line). Text beyond the canvas is white.
    struct TextResult {
        int width = 0;
        int height = 0;
        QImage canvas; // what the canvas shows of the text: its top-left min(canvas, text) block
    };
    TextResult RenderText(const QStringList &lines, const QFont &font, QSize canvasSize);

    // The text font at a fixed pixel size: a point size counts at 96 dpi (20 pt is 27 px), so the
    // burned text never depends on the screen.
    static QFont BurnFont(const QFont &font);
    static const char *const kTextFontFamily;
    static constexpr int kTextPointSize = 20;

    // The preview canvas for the work area on a panel of pw × ph: the area plus a 20-pixel margin,
    // at least the panel; `scroll` tells whether it exceeds the panel.
    QSize WorkAreaCanvasSize(int pw, int ph, bool *scroll) const;

    // One drawing of the preview on a canvas of canvasSize, of which only `view` is painted into
    // `out` (out's pixel (0, 0) is the canvas's view.topLeft()), so a huge canvas costs no memory.
    // Origin of the work area at (12, PH − 12). With textCanvas set the text is drawn, otherwise the
    // processed picture at its drag offset; burnX/burnY > 0 draws the burn position cross.
    struct PreviewScene {
        QSize canvasSize;
        const QImage *textCanvas = nullptr; // the text as rendered (RenderText's canvas)
        int textWidth = 0;
        int textHeight = 0;
        int burnX = 0;
        int burnY = 0;
    };
    // Returns the canvas row where the text's top lies (the text origin Y).
    int DrawPreview(QImage &out, const QRect &view, const PreviewScene &scene) const;

    // The logo index shown in a thumbnail slot for index i of n files; −1 for an empty slot.
    static int WrapThumbnailIndex(int i, int n);
    // Shrinks a picture into a box keeping its proportions; a picture that fits stays as it is.
    static bool FitIntoBox(Picture &picture, int boxWidth, int boxHeight);
    // The thumbnail pictures of a folder: *.jpg, *.bmp, *.png (letters case-blind), hidden files and
    // folders skipped, full paths in name order.
    static std::vector<std::string> ListLogoFiles(const std::string &folder);
};

// Dragging the picture on the preview; one drag at a time for the whole program. A down point of
// (0, 0) means no drag is under way.
struct MC_PreviewDrag {
    static QPoint down;
    static QPoint start;
    // Mouse down at p with the present offset; refused while a burn runs.
    static void Down(QPoint p, QPoint offset, bool burning);
    // The offset for the mouse at p, or false when no drag is under way.
    static bool Move(QPoint p, QPoint *offset);
    static void Up() { down = QPoint(0, 0); }
};
