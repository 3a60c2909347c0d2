#pragma once
// libcdio sources (drives and disc images) held by a handle that closes
// them, opened with libcdio's own logging silenced: the disc components
// report through their own errors instead of lines on stderr.

#include "shared/native_path.h"

#include <QString>

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <memory>
#include <mutex>

namespace tonvik::disc {

inline void quietLibcdio()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler([](cdio_log_level_t, const char *) {}); });
}

struct CdioCloser
{
    void operator()(CdIo_t *p) const
    {
        if (p)
            cdio_destroy(p);
    }
};
using CdioHandle = std::unique_ptr<CdIo_t, CdioCloser>;

// A drive's device path or an image's file name; null when libcdio cannot
// open it. A file is an image: it reaches libcdio only after our own check
// of it passed (image_check.h), and *reason then says why it did not.
CdioHandle openSource(const QString &path, QString *reason = nullptr);

} // namespace tonvik::disc
