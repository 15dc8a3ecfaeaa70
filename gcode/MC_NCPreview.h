#pragma once
// The NC preview without widgets: the drawing of the loaded file, the progress picture the job
// draws on in the colour of its pass, and the display picture with the position marker, axes and
// size labels. The loaded lines are parsed once; each progress tick draws only the lines done
// since the tick before. Origin bottom-left, like every Picture. Not thread-safe: the page calls
// it on the user-interface thread only.

#include "NCLines.h"
#include "NCLoader.h"
#include "Picture.h"

#include <cstdint>
#include <vector>

class MC_NCPreview {
public:
    // The preview has a fixed size so its scale never follows layout changes.
    MC_NCPreview(int width, int height);

    // At each successful load: parses the lines, sets the scale and draws the drawing and
    // progress pictures. Only the moves that burn are drawn (NCLaser); laserMode: GRBL's laser
    // mode, where a rapid never burns.
    void Load(const NCLines &lines, const NCExtents &extents, bool laserMode = false);

private:
    // Move: the pen goes there, drawing when the move burns.
    enum Kind : uint8_t { NoMove, Move };
    struct Step {
        double x = 0, y = 0; // mm
        Kind kind = NoMove;
        bool hasX = false, hasY = false;
        bool burns = false;
    };

public:
    // Load in two halves, for a big file: Prepare (parse and draw) touches no member and may run on
    // a worker; Adopt takes its result on the preview's own thread and leaves the previous drawing
    // in prepared, for the caller to free where it likes.
    struct Prepared {
        double scale = 0;
        NCExtents extents;
        std::vector<Step> steps;
        Picture drawing;
    };
    static Prepared Prepare(int width, int height, const NCLines &lines, const NCExtents &extents,
                            bool laserMode = false);
    void Adopt(Prepared &&prepared);
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    // At each job start: the progress picture becomes the drawing again.
    void ResetProgress();
    // Draws the lines done of this pass that are not drawn yet on the progress picture, then
    // composes the display picture with the marker at the acknowledged position (mm).
    const Picture &DrawProgress(int pass, int64_t linesDone, double ackX, double ackY);

    // The 6 x 6 marker; its pure white pixels are left out. LoadMarker takes the built-in one.
    void SetMarker(const Picture &marker) { m_Marker = marker; }
    bool LoadMarker();

    double Scale() const { return m_Scale; }
    const Picture &Drawing() const { return m_Drawing; }
    const Picture &Progress() const { return m_Progress; }
    const Picture &Display() const { return m_Display; }

    static constexpr QRgb kDrawingColour = 0xffff0505;
    static const QRgb kPassColours[5];

    // Own inclusive line with both ends included, clipped at the picture's edges; fast for
    // end points far outside.
    static void DrawLine(Picture &picture, int x0, int y0, int x1, int y1, QRgb colour);

private:
    struct Pen {
        int x = 0, y = 0;
    };

    static void Apply(double scale, const Step &step, Pen &pen, QRgb colour, Picture &picture);

    int m_Width, m_Height;
    double m_Scale = 0;
    NCExtents m_Extents;
    std::vector<Step> m_Steps;
    Picture m_Drawing, m_Progress, m_Display, m_Marker;
    // Progress state: lines of m_PenPass already drawn.
    Pen m_ProgressPen;
    int m_PenPass = 0;
    int64_t m_Drawn = 0;
};
