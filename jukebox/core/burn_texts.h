#pragma once
// The burner's numbers and texts without a window: the names of media types
// and disc statuses, the disc's size (its ATIP capacity when the recorder
// reports one, else 702 MB), and the number forms the burner's windows show
// byte counts and times in. Whether a list fits the disc is the CD writer's
// one check (shared/disc_engine.h), which the burner and `tonvik burn` share.

#include <QString>
#include <QtGlobal>

namespace tonvik::jukebox {

// One megabyte as the burner counts it, and the size it takes a disc to
// have when the recorder reports no ATIP capacity.
inline constexpr double kMegabyte = 1048576.0;
inline constexpr double kDefaultDiscMB = 702.0;

// Texts of the disc: media types 0..8 and statuses 0..3; other codes give
// an empty text.
QString DiscMediaTypeString(int media);
QString CdStatusString(int status);
// Byte counts in megabytes (1048576 bytes) in the window's number forms:
// "#0.000" + " MB" (used and estimated space), "000.00" + "Mb" (the status
// bar's disc size), "#000.00" + " MB" (the ATIP size of Disc Info) and
// "#0.0" + " MB" (a recorder's buffer).
QString formatUsedMB(qint64 bytes);
QString formatDiscMb(double megabytes);
QString formatAtipMB(qint64 bytes);
QString formatBufferMB(qint64 bytes);
// Rounds to the nearest whole number, halves to the even one.
long roundHalfEven(double value);
// A duration in whole seconds as "hh:mm:ss".
QString formatElapsed(qint64 milliseconds);

// Media codes the burner writes on.
inline constexpr int kMediaCDR = 1;
inline constexpr int kMediaCDRW = 2;

// The disc's size in MB: atipCapacity bytes when the recorder reports an
// ATIP capacity that is not 0, else kDefaultDiscMB.
double discSizeMB(bool atipPresent, qint64 atipCapacity);

} // namespace tonvik::jukebox
