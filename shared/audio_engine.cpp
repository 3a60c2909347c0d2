#include "shared/audio_engine.h"

namespace tonvik::audio {

QString colorRoleName(ColorRole role)
{
    static const char *const names[kColorRoleCount] = {
        "Font",       "SelectDigitalWaveform", "SelectCenterLine", "SelectBackground",
        "SelectAnalogWaveform", "Scales", "PlayCursor", "Grid", "DigitalWaveform", "Cursor",
        "CenterLine", "Boundary", "Background", "AnalogWaveform", "CueMarker", "RangeMarker",
        "RangeMarkerBackground"};
    return QString::fromLatin1(names[int(role)]);
}

} // namespace tonvik::audio
