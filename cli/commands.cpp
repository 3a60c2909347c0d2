#include "cli/commands.h"

namespace tonvik::cli {

QList<Command> allCommands()
{
    return {infoCommand(),
            tagCommand(),
            scanCommand(),
            convertCommand(),
            splitCommand(),
            copyLibraryCommand(),
            drivesCommand(),
            ripCommand(),
            burnCommand()};
}

} // namespace tonvik::cli
