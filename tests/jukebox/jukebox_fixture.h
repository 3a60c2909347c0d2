#pragma once
// Shared set-up of the hub's tests: private settings and data folders, short
// MP3 files with chosen ID3v1 tags, and the main window built over them.

#include "jukebox/frmMain.h"
#include "jukebox/core/library_model.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <ftw.h>
#include <memory>
#include <ostream>
#include <stdio.h>

// Failures show texts as texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tonvik::test {

// Picks a command of the hub's menus by its caption, as a user does; the
// command must be there and enabled.
inline void runCommand(jukebox::frmMain &w, const char *text)
{
    QAction *a = w.command(QLatin1String(text));
    ASSERT_NE(a, nullptr) << text;
    ASSERT_TRUE(a->isEnabled()) << text;
    a->trigger();
}

// The library's paths, in the library's order.
inline QStringList libraryPaths(const jukebox::frmMain &w)
{
    QStringList out;
    for (int r = 1; r <= w.libraryModel()->fileCount(); ++r)
        out << w.libraryModel()->path(r);
    return out;
}

// Removes a folder tree by its bytes: the temporary folders' own clean-up
// cannot remove names that are not valid UTF-8.
inline void removeTreeNative(const QByteArray &root)
{
    ::nftw(
        root.constData(),
        [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); },
        16,
        FTW_DEPTH | FTW_PHYS);
}

class HubFixture
{
public:
    HubFixture() { QDir().mkpath(env.dataDir()); }
    ~HubFixture() { removeTreeNative(QFile::encodeName(env.root())); }
    HubFixture(const HubFixture &) = delete;
    HubFixture &operator=(const HubFixture &) = delete;

    // A 0.1 s MP3 (LAME info frame, so its length is exact) at work/name,
    // with an ID3v1 tag when one is given.
    QString mp3(const QString &name, const std::optional<Id3v1> &tag = std::nullopt)
    {
        if (m_base.isEmpty()) {
            m_base = env.root() + QStringLiteral("base.mp3");
            writeMp3(m_base, {44100, 2, 128, false, true, 4410}, sine(440, 44100));
        }
        const QString path = env.workDir() + name;
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile::remove(path);
        QFile::copy(m_base, path);
        if (tag)
            appendId3v1(path, *tag);
        return path;
    }

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeAll(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }

    QString libraryFile() const { return env.dataDir() + QStringLiteral("library.m3u"); }

    std::unique_ptr<jukebox::frmMain> open() { return std::make_unique<jukebox::frmMain>(ui); }

    // A window whose library holds these paths (written as library.m3u first).
    std::unique_ptr<jukebox::frmMain> openWith(const QStringList &paths)
    {
        QByteArray data;
        for (const QString &p : paths)
            data += p.toUtf8() + "\r\n";
        writeAll(libraryFile(), data);
        return open();
    }

    TempEnv env;
    ScriptedUi ui;

private:
    QString m_base;
};

} // namespace tonvik::test
