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
            burnCommand()};
}

} // namespace tonvik::cli
