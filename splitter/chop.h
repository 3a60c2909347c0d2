#pragma once
// The chop rules shared by the splitter's window and the command-line tool:
// which pieces a set of marks gives, their names, and the writing of each
// piece through the engine's selection save.

#include "shared/audio_engine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tonvik::splitter {

// The starts of the engine's markers in time order: pieces run between marks
// next to each other in time, whatever order they were added in.
std::vector<audio::SamplePos> sortedMarkStarts(audio::AudioEditor2 &engine);

// The name of piece `number` (1, 2, ...): "1.wav" or "1.mp3".
QString pieceName(int number, bool mp3);

// The names of pieces 1 to markCount - 1 that already exist in folder (which
// ends in "/").
QStringList existingPieces(const QString &folder, int markCount, bool mp3);

// The number of the piece (1 to markCount - 1) whose file in folder is the
// file source itself, or 0: the sound being cut is never written over by one
// of its pieces, whatever the user answers about replacing files.
int pieceOverSource(const QString &folder, int markCount, bool mp3, const QString &source);

// Writes pieces 1 to starts.size() - 1 into folder (which ends in "/"): piece
// i is the stretch from starts[i - 1] to starts[i], saved as 16-bit stereo
// WAV or as MP3 at kbps, at rate. goOn is asked before each piece (a false
// answer stops the run); written (when given) is told of each finished
// piece. Returns an empty text on success, else the message for the first
// piece that could not be written (the run ends there).
QString writePieces(audio::AudioEditor2 &engine,
                    const QString &folder,
                    const std::vector<audio::SamplePos> &starts,
                    bool mp3,
                    int rate,
                    int kbps,
                    const std::function<bool()> &goOn,
                    const std::function<void(int piece, const QString &path)> &written = {});

} // namespace tonvik::splitter
