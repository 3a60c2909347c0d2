#include "platform/settings/settings_file.h"
#include "shared/settings_store.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace tonvik;

namespace {

const QString kApp = QStringLiteral("Tonvik Audio Editor");
const QString kSection = QStringLiteral("Config");

struct ErrorCase
{
    const char *name;
    QString app, section, key;
    std::uint32_t code;
    const char *message;
};

class SettingsNameErrors : public ::testing::TestWithParam<ErrorCase>
{};

} // namespace

TEST_P(SettingsNameErrors, BothOperationsRejectTheFirstEmptyName)
{
    test::TempEnv env;
    const ErrorCase &c = GetParam();
    for (int op = 0; op < 2; ++op) {
        try {
            if (op == 0)
                SetRegString(c.app, c.section, c.key, QStringLiteral("v"));
            else
                GetRegString(c.app, c.section, c.key);
            ADD_FAILURE() << "no error";
        } catch (const SettingsError &e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(env.configDir())) << "nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    SettingsNameErrors,
    ::testing::Values(
        ErrorCase{"EmptyApp", "", "Config", "Key", 0x800403E8u, "AppName may not be empty"},
        ErrorCase{"BlankApp", "   ", "Config", "Key", 0x800403E8u, "AppName may not be empty"},
        ErrorCase{"BlankSection", "App", "  ", "Key", 0x800403E9u, "Section may not be empty"},
        ErrorCase{"BlankKey", "App", "Config", "   ", 0x800403EAu, "Key may not be empty"},
        ErrorCase{"AllEmptyReportsApp", "", "", "", 0x800403E8u, "AppName may not be empty"},
        ErrorCase{"SectionBeforeKey", "App", "", "", 0x800403E9u, "Section may not be empty"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsStore, AbsentValuesReadAsTheDefault)
{
    test::TempEnv env;
    EXPECT_EQ(GetRegString(kApp, kSection, QStringLiteral("Never")), QString());
    EXPECT_EQ(GetRegString(kApp, kSection, QStringLiteral("Never"), QStringLiteral("d")),
              QStringLiteral("d"));
    SetRegString(kApp, kSection, QStringLiteral("Other"), QStringLiteral("1"));
    EXPECT_EQ(GetRegString(kApp, kSection, QStringLiteral("Never"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(GetRegString(kApp, QStringLiteral("Elsewhere"), QStringLiteral("Other"),
                           QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST(SettingsStore, RoundTripsAnyTextAndKeepsKeysExact)
{
    test::TempEnv env;
    const QStringList values = {QString(), QStringLiteral("&H8000000F"),
                                QStringLiteral("C:\\Temp\\ \"quoted\" = [x]"),
                                QStringLiteral("line one\r\nline two\ttab"),
                                QStringLiteral("Björk – ünïcödé ♫"), QStringLiteral("  padded  ")};
    int i = 0;
    for (const QString &v : values) {
        const QString key = QStringLiteral("K%1").arg(i++);
        SetRegString(kApp, kSection, key, v);
        EXPECT_EQ(GetRegString(kApp, kSection, key, QStringLiteral("default")), v);
    }
    // A trailing blank makes another key; app and section are trimmed.
    SetRegString(kApp, kSection, QStringLiteral("RecorderAGCEnabled "), QStringLiteral("1"));
    SetRegString(kApp, kSection, QStringLiteral("RecorderAGCEnabled"), QStringLiteral("0"));
    EXPECT_EQ(GetRegString(QStringLiteral("  Tonvik Audio Editor "), QStringLiteral(" Config "),
                           QStringLiteral("RecorderAGCEnabled ")),
              QStringLiteral("1"));
    EXPECT_EQ(GetRegString(kApp, kSection, QStringLiteral("RecorderAGCEnabled")),
              QStringLiteral("0"));
    EXPECT_EQ(GetRegString(kApp, kSection, QStringLiteral(" RecorderAGCEnabled")), QString());
    // Overwriting keeps one value.
    SetRegString(kApp, kSection, QStringLiteral("K1"), QStringLiteral("new"));
    EXPECT_EQ(GetRegString(kApp, kSection, QStringLiteral("K1")), QStringLiteral("new"));
}

TEST(SettingsStore, ANonStringValueIsAnErrorCarryingItsType)
{
    test::TempEnv env;
    const quint32 number = 5;
    SetRegValue(kApp, kSection, QStringLiteral("Count"), platform::kTypeDword,
                QByteArray(reinterpret_cast<const char *>(&number), 4));
    SetRegValue(kApp, kSection, QStringLiteral("Blob"), platform::kTypeBinary, "\x01\x02");
    for (auto [key, type] : {std::pair{"Count", 4u}, std::pair{"Blob", 3u}}) {
        try {
            GetRegString(kApp, kSection, QString::fromLatin1(key));
            ADD_FAILURE() << key << ": no error";
        } catch (const SettingsError &e) {
            EXPECT_EQ(e.kind(), SettingsErrorKind::NotAString);
            EXPECT_EQ(e.code(), 0x80040000u + 2000u + type);
            EXPECT_EQ(e.message(), QStringLiteral("Registry data not a string"));
        }
    }
    // The typed values survive a later string write to the same file.
    SetRegString(kApp, kSection, QStringLiteral("Name"), QStringLiteral("x"));
    EXPECT_THROW(GetRegString(kApp, kSection, QStringLiteral("Count")), SettingsError);
}

TEST(SettingsStore, StorageFailuresCarryTheSystemCode)
{
    test::TempEnv env;
    // The settings folder's place is taken by a file: nothing can be created.
    QFile blocker(env.configDir().chopped(1));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        SetRegString(kApp, kSection, QStringLiteral("K"), QStringLiteral("v"));
        ADD_FAILURE() << "no error";
    } catch (const SettingsError &e) {
        EXPECT_EQ(e.kind(), SettingsErrorKind::OpenCreateSection);
        EXPECT_EQ(e.code(), 0x80040000u + 2000u + ENOTDIR);
        EXPECT_EQ(e.message(), QStringLiteral("Could not open/create registry section"));
    }
    QFile::remove(blocker.fileName());

    // A settings file that cannot be parsed is reported on read and never
    // replaced on write, so whatever it held can still be rescued.
    SetRegString(kApp, kSection, QStringLiteral("K"), QStringLiteral("v"));
    const QString path = platform::SettingsFile(env.configDir(), kApp).path();
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("[\"Config\"]\n\"K\"=sz:\"unterminated\n");
    damaged.close();
    try {
        GetRegString(kApp, kSection, QStringLiteral("K"));
        ADD_FAILURE() << "no error";
    } catch (const SettingsError &e) {
        EXPECT_EQ(e.kind(), SettingsErrorKind::OpenSection);
        EXPECT_EQ(e.code(), 0x80040000u + 2000u + EBADMSG);
        EXPECT_EQ(e.message(), QStringLiteral("Could not open registry section"));
    }
    EXPECT_THROW(SetRegString(kApp, kSection, QStringLiteral("K2"), QStringLiteral("v")),
                 SettingsError);
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_TRUE(damaged.readAll().contains("unterminated"));
}

TEST(SettingsStore, ApplicationNamesNeverLeaveTheSettingsFolder)
{
    test::TempEnv env;
    const QStringList names = {QStringLiteral("../../escape"), QStringLiteral(".."),
                               QStringLiteral("/etc/passwd"), QStringLiteral("a/b"),
                               QStringLiteral(".hidden"), QStringLiteral("x%2Fy")};
    for (const QString &name : names) {
        SetRegString(name, kSection, QStringLiteral("K"), name);
        EXPECT_EQ(GetRegString(name, kSection, QStringLiteral("K")), name);
    }
    const QStringList files = QDir(env.configDir()).entryList(QDir::Files | QDir::Hidden);
    QStringList conf = files.filter(QStringLiteral(".conf"));
    conf.removeIf([](const QString &f) { return f.endsWith(QStringLiteral(".lock")); });
    EXPECT_EQ(conf.size(), names.size()) << conf.join(QLatin1Char(' ')).toStdString();
    for (const QString &f : conf)
        EXPECT_FALSE(f.startsWith(QLatin1Char('.'))) << f.toStdString();
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files).size(), 0);
    // Distinct names stay distinct after encoding.
    EXPECT_NE(platform::encodeFileName(QStringLiteral("a/b")),
              platform::encodeFileName(QStringLiteral("a%2Fb")));
}

TEST(SettingsStore, TheFileIsPrivateAndNamedAfterTheApplication)
{
    test::TempEnv env;
    SetRegString(kApp, kSection, QStringLiteral("K"), QStringLiteral("v"));
    const QString path = env.configDir() + QStringLiteral("Tonvik Audio Editor.conf");
    ASSERT_TRUE(QFileInfo::exists(path));
    struct stat st;
    ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsStore, ConcurrentWritersLoseNothing)
{
    test::TempEnv env;
    const int writers = 4, each = 25;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < each; ++i)
                SetRegString(kApp, kSection, QStringLiteral("w%1_%2").arg(w).arg(i),
                             QString::number(i));
        });
    }
    for (auto &t : threads)
        t.join();
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < each; ++i)
            ASSERT_EQ(GetRegString(kApp, kSection, QStringLiteral("w%1_%2").arg(w).arg(i)),
                      QString::number(i));
    // No temporary file is left behind.
    EXPECT_TRUE(QDir(env.configDir()).entryList({QStringLiteral("*.conf.*")}, QDir::Files)
                    .filter(QRegularExpression(QStringLiteral("\\.conf\\.[^l]")))
                    .isEmpty());
}

TEST(SettingsStore, LocationFollowsTheEnvironment)
{
    const QByteArray oldOwn = qgetenv("TONVIK_CONFIG_DIR"), oldXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("TONVIK_CONFIG_DIR", "/tmp/own");
    EXPECT_EQ(settingsFolder(), QStringLiteral("/tmp/own/"));
    qunsetenv("TONVIK_CONFIG_DIR");
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg");
    EXPECT_EQ(settingsFolder(), QStringLiteral("/tmp/xdg/tonvik/"));
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(settingsFolder(), QDir::homePath() + QStringLiteral("/.config/tonvik/"));
    qputenv("TONVIK_CONFIG_DIR", oldOwn);
    if (oldOwn.isEmpty())
        qunsetenv("TONVIK_CONFIG_DIR");
    qputenv("XDG_CONFIG_HOME", oldXdg);
    if (oldXdg.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
}
