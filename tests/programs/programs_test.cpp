// Every program opens its main window with its caption and ends when the
// window closes, also when the session asks it to end with a signal.
#include "grab/frmMain.h"
#include "guide/frmGuide.h"
#include "jukebox/frmMain.h"
#include "platform/audio/audio_editor.h"
#include "platform/disc/cd_grabber.h"
#include "platform/disc/cd_player.h"
#include "shared/product.h"
#include "shared/settings_store.h"
#include "splitter/frmDialog.h"
#include "studio/frmDialog.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace tonvik;

namespace {

struct ProgramCase
{
    const char *name; // executable below the bin folder
    QString caption;
    std::function<std::unique_ptr<QWidget>(UiServices &)> make;
};

QList<ProgramCase> programs()
{
    return {
        {"Tonvik_Jukebox",
         QStringLiteral("Tonvik Audio v2.7"),
         [](UiServices &ui) { return std::make_unique<jukebox::frmMain>(ui); }},
        {"Tonvik_Studio",
         QStringLiteral("- Tonvik Audio Editor and Recorder - ") + kDefaultVendorAddress,
         [](UiServices &ui) { return std::make_unique<studio::frmDialog>(ui); }},
        {"Tonvik_Grab",
         QStringLiteral("Tonvik Grab"),
         [](UiServices &ui) {
             grab::Components components;
             components.grabber = [] { return disc::createAudioCDGrabber(); };
             components.player = [] { return disc::createAudioPlayer(); };
             return std::make_unique<grab::frmMain>(ui, std::move(components));
         }},
        {"Tonvik_Splitter",
         QStringLiteral(" Tonvik Splitter"),
         [](UiServices &ui) {
             return std::make_unique<splitter::frmDialog>(ui, audio::createAudioEditor(nullptr));
         }},
        {"Help/Tonvik_Guide",
         QStringLiteral("Tonvik Guide"),
         [](UiServices &ui) { return std::make_unique<guide::frmGuide>(ui); }},
    };
}

QString binFolder()
{
    return qEnvironmentVariable("TONVIK_BIN_DIR") + QLatin1Char('/');
}

// True once the process catches the signal (its SigCgt mask in /proc), so a
// signal sent then is handled rather than killing it.
bool waitUntilCaught(qint64 pid, int sig, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("SigCgt:")) {
                    const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
                    if (mask & (quint64(1) << (sig - 1)))
                        return true;
                }
            }
        }
        QTest::qWait(20);
    }
    return false;
}

} // namespace

TEST(Programs, MainWindowsOpenWithTheirCaptionAndClose)
{
    test::TempEnv env;
    for (const ProgramCase &p : programs()) {
        test::ScriptedUi ui;
        auto window = p.make(ui);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << p.name;
        EXPECT_EQ(window->windowTitle(), p.caption) << p.name;
        EXPECT_TRUE(window->close()) << p.name;
        EXPECT_FALSE(window->isVisible()) << p.name;
    }
}

TEST(Programs, TheStudioTitleCarriesTheVendorSetting)
{
    test::TempEnv env;
    SetRegString(studio::kAppName,
                 kConfigSection,
                 QStringLiteral("VendorAddress"),
                 QStringLiteral("https://music.example/"));
    test::ScriptedUi ui;
    studio::frmDialog window(ui);
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("- Tonvik Audio Editor and Recorder - https://music.example/"));
}

TEST(Programs, TheGuideShowsItsBookAndSearchesIt)
{
    test::ScriptedUi ui;
    guide::frmGuide window(ui);
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("Tonvik Guide")));
    EXPECT_EQ(window.search(QStringLiteral("FreeDB")), QStringList{QStringLiteral("Tonvik Grab")});
    EXPECT_TRUE(window.search(QStringLiteral("nothing-like-this")).isEmpty());
}

// Each program, started as a process, ends cleanly on SIGTERM, SIGINT and
// SIGHUP, running its window's shut-down steps.
TEST(Programs, EndTheNormalWayOnSessionSignals)
{
    test::TempEnv env;
    const QString handOver = env.dataDir() + QStringLiteral("burn_temp.m3u");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (const ProgramCase &p : programs()) {
            QDir().mkpath(env.dataDir());
            QFile list(handOver);
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.close();

            QProcess process;
            process.setProgram(binFolder() + QString::fromLatin1(p.name));
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            process.setProcessEnvironment(environment);
            process.start();
            ASSERT_TRUE(process.waitForStarted(5000)) << p.name;
            ASSERT_TRUE(waitUntilCaught(process.processId(), sig, 10000)) << p.name;
            ::kill(pid_t(process.processId()), sig);
            ASSERT_TRUE(process.waitForFinished(10000)) << p.name << " signal " << sig;
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << p.name << " signal " << sig;
            EXPECT_EQ(process.exitCode(), 0) << p.name;
            if (QLatin1String(p.name) == QLatin1String("Tonvik_Jukebox"))
                EXPECT_FALSE(QFileInfo::exists(handOver)) << "the hub's shut-down ran";
            QFile::remove(handOver);
        }
    }
    // The editor's start-up sets the output's volume, which belongs to the
    // whole sound server: leave it at full scale for the sound tests.
    QProcess::execute(QStringLiteral("pactl"),
                      {QStringLiteral("set-sink-volume"),
                       QStringLiteral("@DEFAULT_SINK@"),
                       QStringLiteral("100%")});
}
