#pragma once
// Reads what the details pass shows for one library file: the columns of
// its ID3 version 1 tag and its duration text.
//
// Results are remembered by path together with the file's size, change time,
// modification time and inode, so a pass over an unchanged library reads
// only the file status; any change to the file reads it again. A missing or
// unreadable file is never answered from memory: its status is read first.
//
// Only a file that cannot be read ends the details pass. A readable file
// whose length the audio information component cannot find (no decodable
// audio: a file of zeros, a tag with nothing before it) still gets its tag
// columns and the duration "00:00", and the pass goes on.

#include "jukebox/core/library_logic.h"

#include <QHash>
#include <QString>

namespace tonvik::jukebox {

struct FileDetails
{
    enum class Status {
        Filled,   // the columns below are the row's new details
        TooShort, // 128 bytes or less: the row keeps what it had
        Failed,   // missing, unreadable or no regular file; the pass ends here
    };
    Status status = Status::Failed;
    TagColumns columns;
    QString duration;
    // Why the file failed, or why its length is unknown (duration "00:00").
    QString error;
};

class DetailsReader
{
public:
    FileDetails read(const QString &path);
    void forget() { m_cache.clear(); }

private:
    struct FileTime
    {
        qint64 seconds = 0;
        qint64 nanoseconds = 0;
        bool operator==(const FileTime &) const = default;
    };
    struct Entry
    {
        qint64 size = 0;
        FileTime mtime;
        FileTime ctime;
        quint64 inode = 0;
        FileDetails details;
    };
    QHash<QString, Entry> m_cache;
};

} // namespace tonvik::jukebox
