#pragma once
// The CD writer on libburn, with virtual recorders: each folder listed in
// TONVIK_VIRTUAL_RECORDERS (colon-separated) is one more recorder after the
// machine's own, whose disc is described by a small text file in the folder
// and written as a CUE/BIN image there.

#include "shared/disc_engine.h"

#include <memory>

namespace tonvik::disc {

std::unique_ptr<CDWriter> createCDWriter();

} // namespace tonvik::disc
