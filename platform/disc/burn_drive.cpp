#include "platform/disc/burn_drive.h"

namespace tonvik::disc {

std::vector<std::unique_ptr<Recorder>> scanBurnDrives(QString *)
{
    return {};
}

} // namespace tonvik::disc
