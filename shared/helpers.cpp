#include "shared/helpers.h"

#include "shared/ui_services.h"

#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace tonvik {

namespace {

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

// Shared between the waiting caller and the entry-point thread, which may
// outlive the call when the entry point hangs.
struct EntryRun
{
    using Entry = long (*)();
    Entry entry = nullptr;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

void *runEntry(void *arg)
{
    auto *holder = static_cast<std::shared_ptr<EntryRun> *>(arg);
    std::shared_ptr<EntryRun> run = *holder;
    delete holder;
    run->entry();
    {
        std::lock_guard lock(run->mutex);
        run->finished = true;
    }
    run->done.notify_all();
    return nullptr;
}

} // namespace

std::int32_t RegisterComponent(const QString &path, std::int32_t mode, int timeoutMs)
{
    if (path.isEmpty())
        return kRegisterNoPathOrThread;

    void *library = ::dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return kRegisterLoadFailed;

    const char *name = mode == kRegister     ? "DllRegisterServer"
                       : mode == kUnregister ? "DllUnregisterServer"
                                             : nullptr;
    void *symbol = name ? ::dlsym(library, name) : nullptr;
    if (!symbol) {
        ::dlclose(library);
        return kRegisterNoEntryPoint;
    }

    auto run = std::make_shared<EntryRun>();
    run->entry = reinterpret_cast<EntryRun::Entry>(symbol);
    pthread_t thread;
    auto *arg = new std::shared_ptr<EntryRun>(run);
    if (::pthread_create(&thread, nullptr, runEntry, arg) != 0) {
        delete arg;
        ::dlclose(library);
        return kRegisterNoPathOrThread;
    }

    bool finished;
    {
        std::unique_lock lock(run->mutex);
        finished = run->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return run->finished; });
    }
    if (!finished) {
        ::pthread_detach(thread);
        return kRegisterTimedOut;
    }
    ::pthread_join(thread, nullptr);
    ::dlclose(library);
    return mode == kRegister ? kRegistered : kUnregistered;
}

QString FolderPart(const QString &path)
{
    const QString trimmed = trimBlanks(path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : trimmed.left(slash + 1);
}

QString FileNamePart(const QString &path)
{
    const QString trimmed = trimBlanks(path);
    return trimmed.mid(FolderPart(trimmed).size());
}

QString BrowseForFolder(UiServices &ui, const QString &title)
{
    const std::optional<QString> folder = ui.folderDialog(title, QString());
    if (!folder)
        return kBrowseCanceled;
    // The text up to the first NUL, whole: a long path is never cut short.
    const qsizetype nul = folder->indexOf(QChar(0));
    return nul < 0 ? *folder : folder->left(nul);
}

} // namespace tonvik
