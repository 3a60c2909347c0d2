#pragma once
// The machine's optical recorders on libburn.

#include "platform/disc/burn_recorder.h"

#include <memory>
#include <vector>

namespace tonvik::disc {

// The drives libburn finds and can open; the others (no access, held by
// another program) are named in *denied, one line each with the reason.
std::vector<std::unique_ptr<Recorder>> scanBurnDrives(QString *denied);

} // namespace tonvik::disc
