#pragma once
// A virtual recorder: a folder whose text file "recorder.txt" describes the
// disc in it. A write leaves the disc as an audio CD image in the folder
// ("disc.cue" with one "disc.bin"), which the reading side opens as a disc
// image (TONVIK_DISC_IMAGES), and the file is kept current: a write opens or
// closes the disc and adds to its used bytes, an erase blanks it.
//
// "recorder.txt" holds one `key = value` a line; lines starting with # and
// unknown keys are ignored, and the component keeps them when it updates
// the file. Keys (all optional; the default in brackets):
//   disc            present, none or unrecognised [present]
//   media           CD-ROM, CD-R, CD-RW, DVD-ROM, DVD+R, DVD+RW, DVD-R,
//                   DVD-RW, DVD-RAM, or the number 0..8 [CD-R]
//   status          blank, open, closed or unknown [blank]
//   used_bytes      bytes already written, 2352 a sector [0]
//   atip_capacity   the disc's capacity in bytes as a drive reports it
//                   (its sectors times 2048, 736966656 for 80 minutes); 0
//                   for a disc without ATIP information [0]. A list longer
//                   than the sectors left is refused before writing.
//   manufacturer    the disc maker's name [empty]
//   dye             none, cyanine or phthalocyanine [none]
//   speeds          write speeds the recorder accepts, e.g. 4 8 16 24
//                   [4 8 16 24]
//   buffer_bytes    the recorder's buffer [2097152]
//   burn_proof      yes or no [yes]
//   session_at_once yes or no [yes]
//   fail_at_sector  writing fails with a drive error when it reaches this
//                   sector of the disc (counted from the start, the pause
//                   before the first track included) [none]
//   pace            yes: writes take as long as on a real recorder at the
//                   speed in force (75 sectors a second per speed step) [no]
//   vendor, model, revision  the three identification texts
//                   [Tonvik, Virtual recorder, 1.0]
//   image           kept by the component: the image it wrote
//   image_sectors   kept by the component: how much of the image's BIN its
//                   sheet names; a write that never ended (its program was
//                   killed) is taken back to it at the next use
// A folder without the file is a recorder with no disc in it.
//
// The image: the two-second pause before the first track is the lead-in's,
// outside the BIN as on a real disc; every later track starts with its
// pause as silence in the BIN (INDEX 00, then INDEX 01 where its audio
// begins). Writing to an open disc adds the new tracks to the image.
// A disc left by a failure: after track-at-once, the tracks finished
// before it stay and the disc is open; after session- or disc-at-once the
// session's tracks are not readable and the status is unknown; either way
// the sectors burned count as used. The image then holds the finished
// tracks and nothing after them, whoever stopped the write and however (an
// abort, a drive error, a sheet or description that cannot be written, a
// killed program). A test write changes nothing.
//
// One write or erase holds the recorder at a time, across programs: a
// second one fails with "busy" (-140) and touches nothing. A value of a
// disc key the recorder does not know leaves the disc unknown, which no
// write takes; the refusal names the key and its line.

#include "platform/disc/burn_recorder.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace tonvik::disc {

inline constexpr const char *kDescriptionName = "recorder.txt";

// The description file, read and updated line by line.
class RecorderDescription
{
public:
    // False when the file is missing or unreadable.
    bool load(const QString &path);
    // Written beside the old file and renamed over it.
    bool save(const QString &path, QString *error) const;

    QString value(const QString &key) const;
    // The line (from 1) that sets the key; 0 when none does.
    int line(const QString &key) const;
    void set(const QString &key, const QString &value);
    void remove(const QString &key);

    // The disc it describes; a value the recorder does not know for one of
    // the disc's keys leaves the disc unknown (status 3, media -1 when the
    // media is the unknown value), with the problem naming key and line.
    DiscState disc() const;
    std::vector<int> speeds() const;
    long failSector() const; // -1 when none

private:
    QStringList m_lines;
};

class VirtualRecorder final : public Recorder
{
public:
    // described: called after the component rewrote the description (so its
    // own updates are not taken for a user's edit).
    VirtualRecorder(QString folder, std::function<void()> described);

    QString address() const override { return m_folder; }
    QString text(int index) const override;
    qint64 bufferSize() const override;
    bool burnProof() const override;
    std::vector<int> speeds() override;
    bool sessionAtOnce() override;
    QString watchPath(bool *file) const override;

    DiscState readDisc() override;
    void tray(Tray command) override;
    void write(const BurnJob &job, SectorFifo &audio, BurnMonitor &monitor) override;
    void erase(bool quick,
               const std::function<void(int)> &progress,
               const std::atomic<bool> &abort) override;

private:
    class FolderLock;
    QString path(const QString &name) const;
    RecorderDescription description() const;
    void store(const RecorderDescription &d);
    // The text of the image's sheet ("image"), empty when there is none.
    QString sheet(const RecorderDescription &d) const;
    void recover(RecorderDescription &d);

    QString m_folder;
    std::function<void()> m_described;
};

} // namespace tonvik::disc
