#pragma once
// What the grabber and the writer share about drives and discs: the media
// type numbers of the burner's table (from a drive's MMC profile) and the
// poll that watches the selected drive, or a file standing for one, for a
// disc change.

#include "shared/native_path.h"

#include <QString>

#include <cdio/mmc.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <linux/cdrom.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tonvik::disc {

// 0 CD-ROM, 1 CD-R, 2 CD-RW, 3 DVD-ROM, 4 DVD+R, 5 DVD+RW, 6 DVD-R,
// 7 DVD-RW, 8 DVD-RAM; profiles outside the table count as CD-ROM.
inline int mediaTypeOfProfile(int profile)
{
    switch (profile) {
    case CDIO_MMC_FEATURE_PROF_CD_R:
        return 1;
    case CDIO_MMC_FEATURE_PROF_CD_RW:
        return 2;
    case CDIO_MMC_FEATURE_PROF_DVD_ROM:
        return 3;
    case CDIO_MMC_FEATURE_PROF_DVD_PR:
    case CDIO_MMC_FEATURE_PROF_DVD_PR_DL:
        return 4;
    case CDIO_MMC_FEATURE_PROF_DVD_PRW:
    case CDIO_MMC_FEATURE_PROF_DVD_PRW_DL:
        return 5;
    case CDIO_MMC_FEATURE_PROF_DVD_R_SEQ:
    case CDIO_MMC_FEATURE_PROF_DVD_R_DL_SEQ:
    case CDIO_MMC_FEATURE_PROF_DVD_R_DL_JR:
        return 6;
    case CDIO_MMC_FEATURE_PROF_DVD_RW_RO:
    case CDIO_MMC_FEATURE_PROF_DVD_RW_SEQ:
        return 7;
    case CDIO_MMC_FEATURE_PROF_DVD_RAM:
        return 8;
    default:
        return 0;
    }
}

// Watches the selected drive on a thread of its own and calls `changed`
// (on that thread) when its disc arrives, leaves or, for an image, the file
// is replaced or changed.
class MediaPoll
{
public:
    MediaPoll(int intervalMs, std::function<void()> changed)
        : m_interval(intervalMs), m_changed(std::move(changed)), m_thread([this] { run(); })
    {}

    ~MediaPoll()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // The state at this moment is the one later looks compare with, so a
    // change right after the call is never missed.
    void watch(const QString &path, bool image)
    {
        long long swaps = 0;
        const Look base = look(path, image, true, swaps);
        std::lock_guard lock(m_mutex);
        m_path = path;
        m_image = image;
        m_base = base;
        m_fresh = true;
    }

private:
    struct Look
    {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long mtime = 0;
        bool operator==(const Look &) const = default;
    };

    static Look look(const QString &path, bool image, bool first, long long &swaps)
    {
        Look l;
        if (path.isEmpty())
            return l;
        if (image) {
            struct stat st;
            if (::stat(nativePath(path).constData(), &st) == 0) {
                l.present = S_ISREG(st.st_mode);
                l.device = st.st_dev;
                l.inode = st.st_ino;
                l.size = st.st_size;
                l.mtime = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            }
            return l;
        }
        // Opened for each look and closed at once: a descriptor kept open
        // would make the drive refuse to eject.
        const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            l.present = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK;
            // A disc swapped between two looks; the first look only clears
            // what happened before it.
            if (::ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT) == 1 && !first)
                ++swaps;
            l.mtime = swaps;
            ::close(fd);
        }
        return l;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        QString path;
        bool image = false;
        long long swaps = 0;
        Look last;
        while (!m_quit) {
            if (m_fresh) {
                m_fresh = false;
                path = m_path;
                image = m_image;
                swaps = 0;
                last = m_base;
            } else {
                lock.unlock();
                const Look now = look(path, image, false, swaps);
                if (!(now == last)) {
                    last = now;
                    m_changed();
                }
                lock.lock();
            }
            m_wake.wait_for(
                lock, std::chrono::milliseconds(m_interval), [this] { return m_quit || m_fresh; });
        }
    }

    int m_interval;
    std::function<void()> m_changed;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QString m_path;
    bool m_image = false;
    bool m_fresh = false;
    bool m_quit = false;
    Look m_base;
    std::thread m_thread; // last: starts once everything above is ready
};

} // namespace tonvik::disc
