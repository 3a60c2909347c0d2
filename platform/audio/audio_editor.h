#pragma once
// The audio editing engine: AudioEditor2 on the block sound model.
//
// Undo: every edit pushes the state before it (the tracks, markers and
// selection, all shared, so a step costs the pointer arrays and the few
// blocks the edit cut) and clears the redo list. The history keeps at most
// UndoDepth steps and at most undoMemoryBudget() bytes of blocks made by the
// edits it holds; the oldest steps go first. Open, New and Close start a new
// history.
//
// Selection: the stretch acted on is [min(start, end), max(start, end)) when
// the selection is shown; otherwise it is empty at the selection start, which
// is the cursor. Copy, Cut and DeleteSelection need a stretch; Paste and
// PasteFile insert at the selection start, replacing a shown stretch; the
// pasted material becomes the selection. Mix and MixFile add the material at
// the selection start, running on past the end of the sound when longer.
// Effects act on the stretch or on the whole sound when there is none.
//
// Markers keep their order; an edit moves every marker after it by the
// change in length, and a marker inside a removed stretch moves to its start.
// Open, New and Close clear them.
//
// The view's numbers: BorderType 0 draws no frame, any other a one-pixel
// frame in the Boundary colour. ViewType 0 draws each pixel column as a bar
// from the lowest to the highest sample ("digital"), 1 as one line through
// the columns' middles ("analog"). Horizontal scale type 2 shows time
// (m:ss.fff), any other type sample numbers; vertical scale type 3 shows
// decibels, any other percent of full scale; orientation 1 puts the vertical
// scale on the right. ZoomVertical's percent scales the waveform's height
// (100 fits full scale). RecordVisualization and the Dynamics values are kept
// for the recorder.
//
// Where samples live (see spill.h): a WAV of 16-bit, 24-bit or float samples is read
// where it lies, on demand; decoded files, effects' results and converted
// sounds go to spill files in TempFolder (the user's cache folder unless
// set), written once and removed with the last block that uses them (the
// sound, its undo history, the clipboard). A file the sound reads that
// changes under it (written over in place) makes every operation that
// would read it fail with a message saying so; renaming another file over
// it or deleting it changes nothing, since the engine keeps it open. A full
// disk in TempFolder fails the operation that needed the space, with the
// sound and its undo history as they were.
//
// An OutputFormat belongs to the sound it was set for: Open, New and Close
// forget it. Save with no OutputFormat set since then writes the source's
// format: WAV at the
// source's bit depth for PCM, FLAC and float sources (16-bit for lossy
// ones), MP3 at the source's bitrate for MP3 sources or a name ending in
// ".mp3", FLAC for ".flac"; ".mp2" (192 kbit/s unless an MP3 format was set)
// and ".ogg" as always. The whole sound saved as MP3 or MP2 carries the ID3v2
// and ID3v1 tags of an MPEG source file byte for byte (a selection gets none).

#include "platform/audio/dsp.h"
#include "platform/audio/sound.h"
#include "shared/audio_engine.h"

#include <functional>
#include <memory>

namespace tonvik::audio {

class AudioEditor : public AudioEditor2
{
    Q_OBJECT
public:
    using AudioEditor2::AudioEditor2;

    // The bytes of edited blocks the undo history may hold (default 1 GiB).
    virtual std::size_t undoMemoryBudget() const = 0;
    virtual void setUndoMemoryBudget(std::size_t bytes) = 0;
    // Bytes the oldest..newest undo steps hold on their own.
    virtual std::size_t undoBytes() const = 0;
    virtual int undoSteps() const = 0;
    virtual int redoSteps() const = 0;
    // The current sound, shared (for tests, benchmarks and companions).
    virtual SoundData sound() const = 0;
    // Runs fn on the stretch (or the whole sound) as an effect does: on a
    // worker, as one undo step, with smoothing when on.
    using Effect = std::function<void(dsp::Channels &, const dsp::Context &)>;
    virtual void applyEffect(const Effect &fn) = 0;
};

std::unique_ptr<AudioEditor2> createAudioEditor(QObject *parent = nullptr);

} // namespace tonvik::audio
