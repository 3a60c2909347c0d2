#pragma once
// The commands of the tonvik tool, in the order its help lists them.

#include "cli/cli_common.h"

namespace tonvik::cli {

Command infoCommand();
Command tagCommand();
Command scanCommand();
Command convertCommand();
Command splitCommand();
Command copyLibraryCommand();
Command drivesCommand();
Command ripCommand();
Command burnCommand();

QList<Command> allCommands();

} // namespace tonvik::cli
