#pragma once
// Our own strict reading of a disc image before libcdio is given any of it.
//
// Disc images come from anywhere (they travel with downloaded albums), and
// libcdio's own readers trust what they read: a sheet with more than 99
// tracks, a chunk size pointing past the end of an NRG file or a track
// without a usable size is enough to corrupt its memory. So every image is
// read here first:
//
// - CUE and TOC sheets: at most 99 tracks, numbered in order; every track
//   has an INDEX 01 (a START) inside the disc and after the track before
//   it; indexes in order; only track modes and sector sizes libcdio reads;
//   positions within the CD's 99:59:74; names and texts of a sane size; one
//   BINARY data file that exists as a regular file. File names in a sheet
//   are taken relative to the sheet's own folder.
// - NRG files: the footer and every chunk lie inside the file, chunk
//   counts and entry sizes are what the format defines, track data lies
//   inside the file before the chunks.
//
// A data file shorter than the sheet says does not make the image
// unrecognised as long as the first track starts inside it: the tracks are
// kept in the table of contents, and those that lie past the end of the
// data, wholly or in part, are named by unreadableTracks() so that the
// readers treat them as unreadable instead of reading beyond the file.
//
// libcdio then opens not the user's sheet but one written again from what
// was checked, in a private temporary folder beside a link to the data file
// (libcdio's CUE reader looks for the data under the sheet's own name); the
// folder is removed as soon as libcdio has opened the image.

#include "platform/disc/cdio_handle.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tonvik::disc {

struct CheckedTrack
{
    int number = 0;
    long start = 0;    // INDEX 01, in sectors from the disc's first sector
    long sectors = 0;  // up to the next track or the lead-out
    long readable = 0; // of those, the sectors that lie inside the data file
    bool audio = true;
};

struct ImageCheck
{
    enum class Kind { None, Cue, Toc, Nrg };
    Kind kind = Kind::None;
    bool ok = false;
    QString reason;   // why the image is unrecognised (when !ok)
    QString dataFile; // the absolute path of the data (the NRG file itself)
    QByteArray sheet; // CUE/TOC: the sheet written again for libcdio
    std::vector<CheckedTrack> tracks;
    // CUE: CD-TEXT items written in UTF-8 (libcdio's reader takes every
    // item as Latin-1): a cdtext_field_t, the track (0 for the disc), the
    // text. They replace libcdio's reading once the image is open.
    struct Utf8Text
    {
        int field = 0;
        int track = 0;
        QByteArray text;
    };
    std::vector<Utf8Text> utf8Texts;

    // Numbers of the tracks that cannot be read (wholly or in part past the
    // end of the data).
    std::vector<int> unreadableTracks() const;
};

// Reads the image at path (a .cue, .toc or .nrg file; a .bin with a .cue or
// .toc of the same name beside it).
ImageCheck checkImage(const QString &path);

// The sheet readers themselves, on text in memory; names are taken relative
// to folder.
ImageCheck checkCueSheet(const QByteArray &text, const QString &folder);
ImageCheck checkTocSheet(const QByteArray &text, const QString &folder);
ImageCheck checkNrg(const QString &path);

// Opens a checked image through libcdio; null with *reason set when the
// check refuses it or libcdio cannot open what passed.
CdioHandle openCheckedImage(const QString &path, QString *reason = nullptr);

} // namespace tonvik::disc
