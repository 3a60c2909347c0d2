#pragma once
// The chop rules shared by the splitter's window, the editor's marker window
// and the command-line tool: which pieces a set of marks gives, their names,
// what refuses a chop before anything is written, and the writing of each
// piece through the engine's selection save. Every sample from the first
// mark on is kept: a first mark at 0 starts piece 1 at sample 0.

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

// Why a chop must not start, found before anything is asked or written, so a
// chop never stops half-way for it: two marks at one place (the piece
// between them would be empty), or a piece whose file is the sound's own
// file (the sound being cut is never written over, whatever the user answers
// about replacing files).
struct ChopRefusal
{
    enum class Why { None, MarksAtOnePlace, PieceOverSource };
    Why why = Why::None;
    audio::SamplePos at = 0; // MarksAtOnePlace: where the marks are
    int piece = 0;           // PieceOverSource: the piece's number
    explicit operator bool() const { return why != Why::None; }
};

// Checks a chop of the marks starts (in time order, as sortedMarkStarts gives
// them) into folder (which ends in "/") of the sound opened from source
// (empty when it has no file).
ChopRefusal checkChop(const std::vector<audio::SamplePos> &starts,
                      const QString &folder,
                      bool mp3,
                      const QString &source);

// The message a window shows for a refusal ("ERROR: ..."); empty for none.
QString refusalMessage(const ChopRefusal &refusal, const QString &folder, bool mp3);

// The piece that could not be written: its path and the reason.
struct ChopFailure
{
    QString path;
    QString reason;
    bool failed() const { return !path.isEmpty(); }
    // "ERROR: <path> could not be written." and the reason on a line of its own.
    QString message() const;
};

// Writes pieces 1 to starts.size() - 1 into folder (which ends in "/"): piece
// i is the stretch from starts[i - 1] to starts[i], saved as 16-bit stereo
// WAV or as MP3 at kbps, at rate. Only the pieces named in replaceable (the
// existing ones the user chose to replace) replace a file; a file that
// appears where another piece goes while the chop runs (another program, a
// second chop into the same folder) is left as it is and that piece fails.
// goOn is asked before each piece (a false answer stops the run); written
// (when given) is told of each finished piece. Returns no failure on
// success, else the first piece that could not be written (the run ends
// there). Callers check the chop first (checkChop).
ChopFailure writePieces(audio::AudioEditor2 &engine,
                    const QString &folder,
                    const std::vector<audio::SamplePos> &starts,
                    bool mp3,
                    int rate,
                    int kbps,
                    const QStringList &replaceable,
                    const std::function<bool()> &goOn,
                    const std::function<void(int piece, const QString &path)> &written = {});

} // namespace tonvik::splitter
