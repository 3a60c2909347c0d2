#include "shared/helpers.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace tonvik;

namespace {

QString component(const char *kind)
{
    return QStringLiteral(TONVIK_TEST_COMPONENTS "tonvik_testcomponent_%1.so")
        .arg(QLatin1String(kind));
}

// True while the library is mapped into the process.
bool isLoaded(const QString &path)
{
    void *handle = ::dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST(RegisterComponent, RunsTheEntryPointOfTheModeAndUnloads)
{
    test::TempEnv env;
    const QString log = env.workDir() + QStringLiteral("log.txt");
    qputenv("TONVIK_COMPONENT_LOG", log.toUtf8());
    EXPECT_EQ(RegisterComponent(component("full"), kRegister), kRegistered);
    EXPECT_EQ(RegisterComponent(component("full"), kUnregister), kUnregistered);
    qunsetenv("TONVIK_COMPONENT_LOG");
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("register\nunregister\n"));
    EXPECT_FALSE(isLoaded(component("full")));
}

TEST(RegisterComponent, ReportsEachFailure)
{
    struct Case
    {
        QString path;
        std::int32_t mode, expected;
    };
    const Case cases[] = {
        {QString(), kRegister, kRegisterNoPathOrThread},
        {QStringLiteral("/nonexistent/AudioEditor2.so"), kRegister, kRegisterLoadFailed},
        {QStringLiteral("/etc/hostname"), kRegister, kRegisterLoadFailed},
        {component("none"), kRegister, kRegisterNoEntryPoint},
        {component("none"), kUnregister, kRegisterNoEntryPoint},
        {component("full"), 3, kRegisterNoEntryPoint},
        {component("full"), 0, kRegisterNoEntryPoint},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RegisterComponent(c.path, c.mode), c.expected) << c.path.toStdString();
    EXPECT_FALSE(isLoaded(component("none"))) << "a library without entry points is unloaded";
}

TEST(RegisterComponent, AHangingEntryPointTimesOutAndStaysLoaded)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RegisterComponent(component("hang"), kRegister, 300), kRegisterTimedOut);
    EXPECT_GE(timer.elapsed(), 290);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(isLoaded(component("hang")));
    // The caller goes on with the next library.
    EXPECT_EQ(RegisterComponent(component("none"), kRegister), kRegisterNoEntryPoint);
    EXPECT_EQ(kRegisterTimeoutMs, 10000);
}

TEST(PathParts, SplitAtTheLastSlash)
{
    struct Case
    {
        const char *path, *folder, *name;
    };
    const Case cases[] = {
        {"/music/a.mp3", "/music/", "a.mp3"},
        {"a.mp3", "", "a.mp3"},
        {"  a.mp3  ", "", "a.mp3"},
        {"/", "/", ""},
        {"/music/", "/music/", ""},
        {"  /music/sub dir/b c.wav ", "/music/sub dir/", "b c.wav"},
        {"", "", ""},
        {"relative/x", "relative/", "x"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FolderPart(QString::fromUtf8(c.path)), QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(FileNamePart(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
    }
}

TEST(BrowseForFolder, GivesThePathTheCancelTextOrEmpty)
{
    test::ScriptedUi ui;
    const QString longPath = QStringLiteral("/home/u/") + QString(300, QLatin1Char('x'));
    ui.expectFolder(QStringLiteral("/home/u/Music"))
        .expectFolder(std::nullopt)
        .expectFolder(QString())
        .expectFolder(QStringLiteral("/home/u") + QChar(0) + QStringLiteral("junk"))
        .expectFolder(longPath);
    EXPECT_EQ(BrowseForFolder(ui, QStringLiteral("Choose")), QStringLiteral("/home/u/Music"));
    EXPECT_EQ(BrowseForFolder(ui, QStringLiteral("Choose")), QStringLiteral("You canceled operation"));
    EXPECT_EQ(BrowseForFolder(ui, QStringLiteral("Choose")), QString());
    EXPECT_EQ(BrowseForFolder(ui, QStringLiteral("Choose")), QStringLiteral("/home/u"));
    EXPECT_EQ(BrowseForFolder(ui, QStringLiteral("Choose")), longPath) << "never cut short";
    ASSERT_EQ(ui.prompts.size(), 5);
    EXPECT_EQ(ui.prompts[0].title, QStringLiteral("Choose"));
}
