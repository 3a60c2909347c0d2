#pragma once
// The waveform view's drawing (Qt Gui only): one routine used by the widget
// on screen and by SaveImage for the bitmap, so both show the same thing.

#include "platform/audio/sound.h"
#include "shared/audio_engine.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <vector>

class QPainter;

namespace tonvik::audio {

struct ViewMarker
{
    std::int64_t start = 0;
    std::int64_t length = 0;
    QString label;
};

struct ScaleLook
{
    std::int16_t type = 0;
    bool visible = true;
    bool grid = true;
    QString font;
    std::int16_t orientation = 0;
};

struct ViewModel
{
    const SoundData *sound = nullptr;
    std::int64_t length =
        0; // frames the range may span (the preview's expected length while opening)
    std::int64_t rangeStart = 0, rangeEnd = 0;
    std::int64_t selStart = 0, selEnd = 0;
    bool selectionShown = false;
    std::int64_t playPosition = -1; // -1: not playing
    std::vector<ViewMarker> markers;
    int currentMarker = 0;
    std::array<std::uint32_t, kColorRoleCount> colors{};
    ScaleLook horizontal, vertical;
    bool markerBar = true;
    bool markerBackground = true;
    int verticalZoom = 100;
    int borderType = 1;
    int viewType = 0; // 0: min/max bars ("digital"), 1: a line ("analog")
    // When set, the picture leaves out blocks whose summaries are not made
    // yet (see Track::peaks) and counts them here.
    int *unready = nullptr;
};

struct ViewLayout
{
    QRect markerBar, wave, horizontalScale, verticalScale;
    std::vector<QRect> channels;
};

ViewLayout layoutView(const ViewModel &model, const QSize &size);
void paintView(QPainter &painter, const QSize &size, const ViewModel &model);
ViewHit hitTestView(const ViewModel &model, const QPoint &point, const QSize &size);

} // namespace tonvik::audio
