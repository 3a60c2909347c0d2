#pragma once
// The CD writer on libburn, with virtual recorders: each folder listed in
// TONVIK_VIRTUAL_RECORDERS (colon-separated) is one more recorder after the
// machine's own, whose disc is described by a small text file in the folder
// and written as a CUE/BIN image there.

#include "platform/disc/burn_recorder.h"
#include "shared/disc_engine.h"

#include <functional>
#include <memory>
#include <vector>

namespace tonvik::disc {

struct WriterOptions
{
    // The machine's recorders; by default the drives libburn finds. Drives
    // that exist but cannot be opened are named in *denied, one line each
    // with the reason. The virtual recorders are listed after these.
    std::function<std::vector<std::unique_ptr<Recorder>>(QString *denied)> scanDrives;
    // How often the selected recorder is looked at for a disc change.
    int pollIntervalMs = 1000;
    // The buffer between the decoders and the recorder.
    std::size_t bufferBytes = 4 * 1024 * 1024;
};

std::unique_ptr<CDWriter> createCDWriter();
std::unique_ptr<CDWriter> createCDWriter(WriterOptions options);

// Why the selected recorder's last disc reading is unknown, when the
// recorder said (a virtual recorder's description holding a value it does
// not know: the key and its line); empty otherwise, and for writers this
// file did not make.
QString discProblem(const CDWriter &writer);

} // namespace tonvik::disc
