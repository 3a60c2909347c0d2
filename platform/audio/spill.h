#pragma once
// Files that hold a sound's samples, so a sound of any length costs disk and
// the system's page cache, not the program's own memory.
//
// Two kinds:
// - a source: a sound file opened by the user whose samples the blocks can
//   use as they lie (16-bit, 24-bit or float PCM in a WAV). It is opened once and the
//   descriptor is kept, so another program renaming a new file over it or
//   deleting it (a save elsewhere, a tidy-up) leaves the data the sound reads
//   in place. Where the system grants it, a read lease is held on the file:
//   a program that opens it for writing (a tag editor, a program saving over
//   it in place) is held back by the system while the file is copied into a
//   spill file, which the sound reads from then on, at the same offsets.
//   Where that cannot be done (no lease on this file system or for a file of
//   another user, the copy does not fit), a change of the file's own
//   contents shows in its size or modification time; from then on reads of
//   it fail instead of returning what is there now, and the file is marked
//   lost for the engine to say so.
// - a spill file: decoded material, effects' results and the like, written
//   once into the temporary folder and read on demand. Named
//   "tonvik-spill-<pid>-<unique>" and locked (flock) while open; removed when
//   the last block using it goes. A program that dies leaves its spill files
//   behind unlocked: preparing the folder at the next start removes those,
//   and only those (a file of another name, or one a live program holds
//   locked, is never touched).
//
// Reads go through pread rather than a mapping: a source cut short under a
// mapping would kill the program with SIGBUS on the next touch, where pread
// simply comes back short.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tonvik::audio {

class SampleFile
{
public:
    ~SampleFile();
    SampleFile(const SampleFile &) = delete;
    SampleFile &operator=(const SampleFile &) = delete;

    // The user's file, for reading. Null when it cannot be opened.
    static std::shared_ptr<SampleFile> openSource(const QString &path);
    // A new spill file in folder (created when missing; the default folder
    // when folder cannot be used at all). Throws EngineError: a full disk,
    // or no folder to write to.
    static std::shared_ptr<SampleFile> createSpill(const QString &folder);

    bool isSpill() const { return m_spill; }
    QString path() const { return m_path; }
    // The spill file's folder (empty for a source).
    QString folder() const { return m_folder; }

    // Writes bytes at the end of a spill file and gives their offset. A
    // full disk (or the size limit, see spillLimit) throws EngineError
    // "The disk holding the temporary folder … is full."; nothing read
    // before is affected.
    std::int64_t append(const void *data, std::size_t bytes);

    // Exactly bytes at offset. False, with nothing trustworthy in out, when
    // the file no longer holds what it held when opened; the file is then
    // marked lost.
    bool read(void *out, std::size_t bytes, std::int64_t offset) const;

    // True when some program, this one included, has the file open for
    // writing now (a recording under way, say): whatever it writes next
    // would make the file lost, so the caller copies what it needs instead
    // of reading it where it lies. False for a spill file, and where the
    // system cannot tell (a file of another user, a network file system).
    bool openForWriting() const;
    // True when the descriptor fd reads this very file as it was when this
    // one was opened (same inode, size and modification time): a file saved
    // over by renaming between two opens by name is another file.
    bool isSameFileAs(int fd) const;

    // True once a read found the file changed under the sound, or check()
    // did.
    bool lost() const { return m_lost.load(std::memory_order_relaxed); }
    // True once any file of this process was marked lost (a quick test
    // before looking at a sound's blocks).
    static bool anyLost();
    // Looks at the file now (size and modification time of the descriptor)
    // and marks it lost when it changed. True when it is still as it was.
    bool check() const;

    // Copies a leased source into a spill file and reads that from then on
    // (see above); gives the lease back either way. Called when the system
    // says another program is opening the file for writing.
    void copyAway();

private:
    SampleFile() = default;
    bool unchanged() const;
    void markLost() const;
    void takeLease();

    int m_fd = -1;
    bool m_spill = false;
    QString m_path, m_folder;
    // A source as opened: its size and modification time.
    std::int64_t m_size = 0;
    std::int64_t m_mtimeNs = 0;
    std::uint64_t m_inode = 0;
    // A spill file: the end written so far.
    std::mutex m_writeMutex;
    std::int64_t m_end = 0;
    mutable std::atomic<bool> m_lost{false};
    // A source: someone had it open for writing when it was opened; a lease
    // is held on it; it was copied into m_copy, which its descriptor now
    // refers to.
    bool m_writers = false;
    bool m_leased = false;
    std::atomic<bool> m_copied{false};
    QString m_copyFolder;
    std::shared_ptr<SampleFile> m_copy;
};
using SampleFileRef = std::shared_ptr<const SampleFile>;

// The folder spill files go to when the engine was given none: the user's
// cache folder (XDG_CACHE_HOME/tonvik/temp/).
QString defaultSpillFolder();

// Removes the spill files a program that ended without removing its own
// left in folder: every regular file of this user named as spill files are
// ("tonvik-spill-<process number>-<six letters or digits>") that no live
// program holds locked and this process did not make. Called when the engine is made and when its
// temporary folder is set.
void removeLeftoverSpillFiles(const QString &folder);

// The most bytes of spill files this process keeps at once, from the
// environment variable TONVIK_SPILL_LIMIT (bytes; unset or 0: no limit but
// the disk's). Writing past it fails as a full disk does.
std::int64_t spillLimit();

// While a scope is alive on a thread, blocks made from samples on that
// thread (Block::fromInt16, Block::fromFloat) are written into one spill
// file of the scope's folder instead of being kept in memory. Scopes nest:
// an inner one starts its own file; an empty folder means the enclosing
// scope's folder, or the default one.
class SpillScope
{
public:
    explicit SpillScope(const QString &folder = {});
    ~SpillScope();
    SpillScope(const SpillScope &) = delete;
    SpillScope &operator=(const SpillScope &) = delete;

    // The scope active on this thread, or null.
    static SpillScope *current();
    // The scope's spill file, made on first use. Throws EngineError.
    SampleFile &file();
    std::shared_ptr<const SampleFile> fileRef();
    QString folder() const { return m_folder; }

private:
    QString m_folder;
    std::shared_ptr<SampleFile> m_file;
    SpillScope *m_outer;
};

// The message of a source file that changed under its sound.
QString lostSourceMessage(const QString &path);

} // namespace tonvik::audio
