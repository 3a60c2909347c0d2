#pragma once
// Reads what the details pass shows for one library file: the columns of
// its ID3 version 1 tag and its duration text.
//
// Results are remembered by path together with the file's size, change time,
// modification time and inode, so a pass over an unchanged library reads
// only the file status; any change to the file reads it again. A missing or
// unreadable file is never answered from memory: its status is read first.

#include "jukebox/library_logic.h"

#include <QHash>
#include <QString>

namespace tonvik::jukebox {

struct FileDetails
{
    enum class Status {
        Filled,   // the columns below are the row's new details
        TooShort, // 128 bytes or less: the row keeps what it had
        Failed,   // missing or unreadable; the pass ends at this row
    };
    Status status = Status::Failed;
    // The tag columns were read (also when the duration then failed: the
    // row shows them and the pass still ends there).
    bool tagRead = false;
    TagColumns columns;
    QString duration;
    QString error;
};

class DetailsReader
{
public:
    FileDetails read(const QString &path);
    void forget() { m_cache.clear(); }

private:
    struct Entry
    {
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        quint64 inode = 0;
        FileDetails details;
    };
    QHash<QString, Entry> m_cache;
};

} // namespace tonvik::jukebox
