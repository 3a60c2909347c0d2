// `cmake --install` into a fresh prefix: the programs, their links, the
// tool, a valid desktop entry and an icon per program, and the help book.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString run(const QString &program, const QStringList &args, int *status)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        *status = -1;
        return QStringLiteral("did not end");
    }
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

TEST(InstallTest, AnyPrefixGetsProgramsDesktopEntriesIconsAndTheHelpBook)
{
    QTemporaryDir prefix;
    int status = 0;
    const QString log = run(QStringLiteral("cmake"),
                            {QStringLiteral("--install"),
                             QStringLiteral(TONVIK_BUILD_DIR),
                             QStringLiteral("--prefix"),
                             prefix.path()},
                            &status);
    ASSERT_EQ(status, 0) << log.toStdString();
    const QString root = prefix.path() + QLatin1Char('/');

    struct Program
    {
        const char *name, *entry;
    };
    const Program programs[] = {{"Tonvik_Studio", "studio"},
                                {"Tonvik_Jukebox", "jukebox"},
                                {"Tonvik_Grab", "grab"},
                                {"Tonvik_Splitter", "splitter"},
                                {"Tonvik_Guide", "guide"}};
    for (const Program &p : programs) {
        const QString name = QString::fromLatin1(p.name);
        const QString entry = QString::fromLatin1(p.entry);
        // bin/ links to the program folder, where the hub finds the others
        // beside it and the help viewer below it in Help/.
        const QFileInfo link(root + QStringLiteral("bin/") + name);
        EXPECT_TRUE(link.isSymLink()) << name.toStdString();
        const QString inFolder =
            root + QStringLiteral("libexec/tonvik/") +
            (entry == QLatin1String("guide") ? QStringLiteral("Help/") : QString()) + name;
        EXPECT_EQ(link.canonicalFilePath(), QFileInfo(inFolder).canonicalFilePath());
        EXPECT_TRUE(QFileInfo(inFolder).isExecutable()) << inFolder.toStdString();

        const QString desktop =
            root + QStringLiteral("share/applications/org.tonvik.%1.desktop").arg(entry);
        const QString said = run(QStringLiteral("desktop-file-validate"), {desktop}, &status);
        EXPECT_EQ(status, 0) << said.toStdString();
        EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
        QFile file(desktop);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The entry names the installed program, wherever the prefix is.
        EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + root + QStringLiteral("bin/") + name))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=org.tonvik.") + entry));
        EXPECT_TRUE(QFileInfo::exists(
            root +
            QStringLiteral("share/icons/hicolor/scalable/apps/org.tonvik.%1.svg").arg(entry)));
    }
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("bin/tonvik")).isExecutable());
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("bin/tonvik")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("share/doc/tonvik/book/index.html")));
    // The installed tool runs.
    const QString help =
        run(root + QStringLiteral("bin/tonvik"), {QStringLiteral("--help")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: tonvik")));
}

} // namespace
