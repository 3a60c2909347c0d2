#pragma once
// The CD grabber on libcdio and libcdio-paranoia: optical drives and disc
// images as drives, the disc's table of contents, secure grabbing to WAV or
// MP3, preview reading, album information through libcddb.

#include "platform/disc/disc_reader.h"
#include "shared/disc_engine.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tonvik::disc {

struct GrabberOptions
{
    // The machine's optical drives (device paths); by default what libcdio
    // finds. Images from TONVIK_DISC_IMAGES are listed after them.
    std::function<QStringList()> listDrives;
    // Every sector read of grabs and previews passes through this seam.
    ReadFilter readFilter;
    // How often the selected drive is looked at for a disc change.
    int pollIntervalMs = 1000;
};

std::unique_ptr<AudioCDGrabber> createAudioCDGrabber(GrabberOptions options = {});

// The optical drives libcdio finds on this machine.
QStringList systemDrives();

} // namespace tonvik::disc
