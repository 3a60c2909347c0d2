#include "platform/audio/spill.h"

#include "shared/audio_engine.h"
#include "shared/native_path.h"
#include "shared/paths.h"

#include <QDir>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvik::audio {

namespace {

constexpr char kSpillPrefix[] = "tonvik-spill-";

// Bytes of spill files this process holds now, against spillLimit().
std::atomic<std::int64_t> g_spilled{0};

thread_local SpillScope *t_scope = nullptr;

std::atomic<bool> g_anyLost{false};

// This process's own spill files, by device and inode: removing leftovers
// passes them over. Their name's process number does not tell: a program
// started in a container or sandbox often gets the number of the one
// before it, and that one's leftovers are to go all the same. The mutex
// also keeps a tidy-up from taking a file between its making and its lock.
std::mutex g_ownMutex;
std::set<std::pair<dev_t, ino_t>> &ownSpillFiles()
{
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

// "tonvik-spill-<process number>-<six letters or digits>", as createSpill
// names its files, and nothing else: a file of the user's that merely
// starts so ("tonvik-spill-notes.txt") is not ours to remove.
bool isSpillName(const char *name)
{
    const std::size_t prefix = sizeof kSpillPrefix - 1;
    if (std::strncmp(name, kSpillPrefix, prefix) != 0)
        return false;
    const char *p = name + prefix;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == digits || *p != '-')
        return false;
    ++p;
    for (int i = 0; i < 6; ++i, ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return false;
    }
    return *p == '\0';
}

std::int64_t mtimeNs(const struct stat &st)
{
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

QString withSlash(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

[[noreturn]] void diskFull(const QString &folder)
{
    throw EngineError(QStringLiteral("The disk holding the temporary folder %1 is full. Free "
                                     "some space there, or choose another temporary folder.")
                          .arg(displayPath(folder)));
}

// Leased sources by descriptor, for the lease's notice.
std::mutex g_leaseMutex;
std::map<int, std::weak_ptr<SampleFile>> &leasedFiles()
{
    static std::map<int, std::weak_ptr<SampleFile>> files;
    return files;
}

int g_noticePipe[2] = {-1, -1};

// The system's notice that a leased file is being opened for writing: the
// descriptor goes to the copying thread (only async-signal-safe calls here).
void leaseNotice(int, siginfo_t *info, void *)
{
    const int saved = errno;
    const int fd = info->si_fd;
    if (::write(g_noticePipe[1], &fd, sizeof fd) < 0) {
        // Nothing to be done here; the writer waits out the lease.
    }
    errno = saved;
}

int leaseSignal()
{
    return SIGRTMIN + 4;
}

// The handler and the thread that copies a file whose lease is broken, made
// once. False when they cannot be (no lease is taken then).
bool leaseWatchReady()
{
    static const bool ready = [] {
        if (::pipe2(g_noticePipe, O_CLOEXEC) != 0)
            return false;
        struct sigaction sa
        {
        };
        sa.sa_sigaction = leaseNotice;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (::sigaction(leaseSignal(), &sa, nullptr) != 0)
            return false;
        std::thread([] {
            for (;;) {
                int fd = -1;
                const ssize_t r = ::read(g_noticePipe[0], &fd, sizeof fd);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r != ssize_t(sizeof fd))
                    return;
                std::shared_ptr<SampleFile> file;
                {
                    const std::lock_guard<std::mutex> lock(g_leaseMutex);
                    const auto it = leasedFiles().find(fd);
                    if (it != leasedFiles().end())
                        file = it->second.lock();
                }
                if (file)
                    file->copyAway();
            }
        }).detach();
        return true;
    }();
    return ready;
}

} // namespace

QString lostSourceMessage(const QString &path)
{
    return QStringLiteral("The file %1 was changed by another program after it was opened; "
                          "the sound can no longer be read from it.")
        .arg(displayPath(path));
}

SampleFile::~SampleFile()
{
    if (m_fd < 0)
        return;
    if (m_leased) {
        const std::lock_guard<std::mutex> lock(g_leaseMutex);
        leasedFiles().erase(m_fd);
    }
    if (m_spill) {
        // Removed while still locked, so no starting program takes it for
        // a dead one's leftover in between.
        struct stat st
        {
        };
        const std::lock_guard<std::mutex> own(g_ownMutex);
        if (::fstat(m_fd, &st) == 0)
            ownSpillFiles().erase({st.st_dev, st.st_ino});
        ::unlink(nativePath(m_path).constData());
        g_spilled.fetch_sub(m_end, std::memory_order_relaxed);
    }
    ::close(m_fd);
}

namespace {

// Every sound file read where it lies and every spill file keeps a
// descriptor while any block uses it (undo and the clipboard included), so
// a sound pasted together from many files can pass the usual soft limit of
// 1024: it is raised to the hard limit once. The suite's event loops and
// its sound and network libraries wait with poll, never select.
void raiseDescriptorLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct rlimit limit
        {
        };
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

} // namespace

bool SampleFile::isSameFileAs(int fd) const
{
    struct stat st
    {
    };
    return ::fstat(fd, &st) == 0 && std::uint64_t(st.st_ino) == m_inode &&
           std::int64_t(st.st_size) == m_size && mtimeNs(st) == m_mtimeNs;
}

std::shared_ptr<SampleFile> SampleFile::openSource(const QString &path)
{
    raiseDescriptorLimit();
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto f = std::shared_ptr<SampleFile>(new SampleFile);
    f->m_fd = fd;
    f->m_path = path;
    f->m_size = st.st_size;
    f->m_mtimeNs = mtimeNs(st);
    f->m_inode = st.st_ino;
    if (const SpillScope *scope = SpillScope::current())
        f->m_copyFolder = scope->folder();
    f->takeLease();
    if (f->m_leased) {
        const std::lock_guard<std::mutex> lock(g_leaseMutex);
        leasedFiles()[fd] = f;
    }
    return f;
}

void SampleFile::takeLease()
{
    // The system refuses a read lease (EAGAIN) while any descriptor of the
    // file is open for writing: someone is writing it now (a recording
    // under way, say). It grants none either for a file of another user or
    // on some file systems; the change is then only noticed.
    if (!leaseWatchReady() || ::fcntl(m_fd, F_SETSIG, leaseSignal()) != 0)
        return;
    if (::fcntl(m_fd, F_SETLEASE, F_RDLCK) == 0) {
        // The notice goes to the thread that took the lease, which may be a
        // worker that ends before it comes: it goes to the process instead.
        struct f_owner_ex owner
        {
        };
        owner.type = F_OWNER_PID;
        owner.pid = ::getpid();
        ::fcntl(m_fd, F_SETOWN_EX, &owner);
        m_leased = true;
        return;
    }
    m_writers = errno == EAGAIN;
    ::fcntl(m_fd, F_SETSIG, 0);
}

void SampleFile::copyAway()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_copied.load())
        return;
    if (lost()) {
        // Nothing left worth a copy: the writer is not kept waiting.
        ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
        return;
    }
    // The writer waits in its open until the lease goes (or the system's
    // lease break time runs out: the check after the copy catches that).
    try {
        auto copy = createSpill(m_copyFolder);
        std::vector<char> buffer(std::size_t(1) << 20);
        std::int64_t at = 0;
        while (at < m_size) {
            const std::size_t want = std::size_t(std::min<std::int64_t>(
                std::int64_t(buffer.size()), m_size - at));
            const ssize_t r = ::pread(m_fd, buffer.data(), want, off_t(at));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            copy->append(buffer.data(), std::size_t(r));
            at += r;
        }
        if (at == m_size && unchanged()) {
            m_copy = copy;
            m_copied.store(true);
            // The same descriptor number now reads the copy; the source's
            // own description, and with it the lease, goes once no read is
            // under way on it.
            if (::dup3(copy->m_fd, m_fd, O_CLOEXEC) >= 0)
                return;
            m_copied.store(false);
            m_copy.reset();
        }
    } catch (const EngineError &) {
        // No room for the copy: the writer goes ahead and the change is
        // noticed as it would be without a lease.
    }
    ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
}

std::shared_ptr<SampleFile> SampleFile::createSpill(const QString &folderIn)
{
    raiseDescriptorLimit();
    const QString folder = withSlash(folderIn.isEmpty() ? defaultSpillFolder() : folderIn);
    const QByteArray dir = nativePath(folder);
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        QDir().mkpath(folder); // a missing parent; the open below says what failed
    QByteArray name = dir + kSpillPrefix + QByteArray::number(qint64(::getpid())) + "-XXXXXX";
    std::unique_lock<std::mutex> own(g_ownMutex);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOSPC || e == EDQUOT)
            diskFull(folder);
        // A temporary folder that cannot be used at all (a stored setting
        // naming a folder that is gone, say) is no reason to refuse the
        // work: the user's cache folder takes the spill files instead.
        const QString fallback = withSlash(defaultSpillFolder());
        own.unlock();
        if (folder != fallback)
            return createSpill(fallback);
        throw EngineError(QStringLiteral("The temporary folder %1 cannot be written: %2")
                              .arg(displayPath(folder), QString::fromLocal8Bit(std::strerror(e))));
    }
    // Locked for as long as it is open: a program starting meanwhile sees
    // it is in use and leaves it alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0)
        ownSpillFiles().insert({st.st_dev, st.st_ino});
    own.unlock();
    auto f = std::shared_ptr<SampleFile>(new SampleFile);
    f->m_fd = fd;
    f->m_spill = true;
    f->m_path = pathFromNative(name);
    f->m_folder = folder;
    return f;
}

std::int64_t SampleFile::append(const void *data, std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    const std::int64_t limit = spillLimit();
    if (limit > 0 && g_spilled.load(std::memory_order_relaxed) + std::int64_t(bytes) > limit)
        diskFull(m_folder);
    const std::int64_t at = m_end;
    const char *p = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t w = ::pwrite(m_fd, p + done, bytes - done, off_t(at + std::int64_t(done)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            const int e = w == 0 ? ENOSPC : errno;
            // What was written of this piece is no one's: the file keeps
            // its old end for the next write.
            if (::ftruncate(m_fd, off_t(at)) != 0) {
                // The file keeps the stray bytes; nothing refers to them.
            }
            if (e == ENOSPC || e == EDQUOT || e == EFBIG)
                diskFull(m_folder);
            throw EngineError(QStringLiteral("The temporary folder %1 cannot be written: %2")
                                  .arg(displayPath(m_folder), QString::fromLocal8Bit(std::strerror(e))));
        }
        done += std::size_t(w);
    }
    m_end = at + std::int64_t(bytes);
    g_spilled.fetch_add(std::int64_t(bytes), std::memory_order_relaxed);
    return at;
}

bool SampleFile::openForWriting() const
{
    return m_writers;
}

bool SampleFile::unchanged() const
{
    if (m_copied.load())
        return true;
    struct stat st
    {
    };
    return ::fstat(m_fd, &st) == 0 && st.st_size == m_size && mtimeNs(st) == m_mtimeNs &&
           st.st_ino == m_inode;
}

void SampleFile::markLost() const
{
    m_lost.store(true, std::memory_order_relaxed);
    g_anyLost.store(true, std::memory_order_relaxed);
}

bool SampleFile::anyLost()
{
    return g_anyLost.load(std::memory_order_relaxed);
}

bool SampleFile::check() const
{
    if (m_spill || lost())
        return !lost();
    if (!unchanged())
        markLost();
    return !lost();
}

bool SampleFile::read(void *out, std::size_t bytes, std::int64_t offset) const
{
    if (lost())
        return false;
    char *p = static_cast<char *>(out);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t r = ::pread(m_fd, p + done, bytes - done, off_t(offset + std::int64_t(done)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += std::size_t(r);
    }
    // A source is looked at after the read: a change before or during it
    // shows in the size or the modification time, so what was read is only
    // used when the file was still as opened once it was in hand.
    if (done != bytes || (!m_spill && !unchanged())) {
        markLost();
        return false;
    }
    return true;
}

QString defaultSpillFolder()
{
    return privateTempFolder();
}

void removeLeftoverSpillFiles(const QString &folderIn)
{
    const QString folder = withSlash(folderIn);
    if (folder.isEmpty())
        return;
    const QByteArray dir = nativePath(folder);
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return;
    const int dfd = ::dirfd(d);
    const std::lock_guard<std::mutex> own(g_ownMutex);
    while (const dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        if (!isSpillName(name))
            continue;
        const int fd = ::openat(dfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st
        {
        };
        // Only a regular file of this user that no live program holds: the
        // lock of a spill file lasts as long as its program keeps it open.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            !ownSpillFiles().count({st.st_dev, st.st_ino}) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dfd, name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

std::int64_t spillLimit()
{
    const char *v = std::getenv("TONVIK_SPILL_LIMIT");
    return v ? std::int64_t(std::strtoll(v, nullptr, 10)) : std::int64_t(0);
}

SpillScope::SpillScope(const QString &folder) : m_outer(t_scope)
{
    m_folder = !folder.isEmpty() ? withSlash(folder)
               : m_outer          ? m_outer->m_folder
                                  : QString();
    t_scope = this;
}

SpillScope::~SpillScope()
{
    t_scope = m_outer;
}

SpillScope *SpillScope::current()
{
    return t_scope;
}

SampleFile &SpillScope::file()
{
    if (!m_file)
        m_file = SampleFile::createSpill(m_folder);
    return *m_file;
}

std::shared_ptr<const SampleFile> SpillScope::fileRef()
{
    file();
    return m_file;
}

} // namespace tonvik::audio
