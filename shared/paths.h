#pragma once
// Where the suite keeps its files. Every folder returned ends in "/".

#include <QString>

namespace tonvik {

// Settings: $TONVIK_CONFIG_DIR, else $XDG_CONFIG_HOME/tonvik, else ~/.config/tonvik.
QString configFolder();

// Library and hand-over lists: $TONVIK_DATA_DIR, else $XDG_DATA_HOME/tonvik,
// else ~/.local/share/tonvik. Created (mode 0700) on first use.
QString dataFolder();

// Folder of the running executable; the other programs are started from it,
// the help viewer from its "Help/" subfolder.
QString programFolder();

// A private scratch folder of the user's own (never a shared fixed name),
// created on first use: $XDG_CACHE_HOME/tonvik/temp, else ~/.cache/tonvik/temp.
QString privateTempFolder();

// A folder below the user's home folder, e.g. "Recorder Tracks". Not created.
QString homeSubfolder(const QString &name);

// The home folder itself, the stand-in for a drive root.
QString homeFolder();

} // namespace tonvik
