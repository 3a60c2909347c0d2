// "FreeDB Options": the server list filled once, the client's application and
// version given back at each showing, the source options acting at once,
// "OK" writing the settings object and storing the user name, "Cancel"
// leaving everything as it was.
#include "grab/frmFreeDB.h"
#include "platform/disc/cd_grabber.h"
#include "shared/settings_store.h"
#include "tests/support/temp_env.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using tonvik::disc::FreeDBInfo;
using tonvik::grab::frmFreeDB;

namespace {

class FreeDBDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tonvik::disc::GrabberOptions o;
        o.listDrives = [] { return QStringList(); };
        grabber = tonvik::disc::createAudioCDGrabber(o);
    }

    // Shows the dialog modally, runs what the user does, returns exec's answer.
    int run(frmFreeDB &d, const std::function<void()> &user)
    {
        QTimer::singleShot(0, &d, [&] {
            EXPECT_TRUE(d.isVisible());
            user();
        });
        return d.exec();
    }

    tonvik::test::TempEnv env;
    std::unique_ptr<tonvik::disc::AudioCDGrabber> grabber;
    FreeDBInfo info;
    int source = 1;
    QString userName = QStringLiteral("alice");
};

} // namespace

TEST_F(FreeDBDialogTest, ListsTheElevenServersOnceAndChoosesTheFirst)
{
    QStringList addresses;
    for (int i = 0; i < FreeDBInfo::kServerCount; ++i) {
        info.selectServer(i);
        addresses << info.serverAddress();
    }
    info.selectServer(4);
    frmFreeDB d(*grabber, info, source, userName);
    EXPECT_EQ(d.windowTitle(), "FreeDB Options");
    ASSERT_EQ(d.cmbServer->count(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(d.cmbServer->itemText(i), addresses[i]);
    EXPECT_EQ(info.currentServer(), 0);
    EXPECT_EQ(d.cmbServer->currentIndex(), 0);

    // A server chosen with "OK" is the one shown next time; nothing refills
    // the list or goes back to the first entry.
    run(d, [&] {
        d.cmbServer->setCurrentIndex(7);
        d.cmdOK->click();
    });
    EXPECT_EQ(info.currentServer(), 7);
    run(d, [&] {
        EXPECT_EQ(d.cmbServer->currentIndex(), 7);
        EXPECT_EQ(d.cmbServer->count(), 11);
        d.cmdCancel->click();
    });
    EXPECT_EQ(info.currentServer(), 7);
}

TEST_F(FreeDBDialogTest, EachShowingGivesBackTheClientNamesAndTheUserNameInMemory)
{
    info.setApplication("Something Else");
    info.setVersion("9.9");
    info.setUserName("stale");
    frmFreeDB d(*grabber, info, source, userName);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(run(d,
                      [&] {
                          EXPECT_EQ(d.txtApplication->text(), "Tonvik Disc Grab");
                          EXPECT_EQ(d.txtVersion->text(), "1.7");
                          EXPECT_EQ(d.txtUserName->text(), "alice");
                          // Changed and taken with "OK": in force until the
                          // next showing only.
                          d.txtApplication->setText("My Ripper");
                          d.txtVersion->setText("2.0");
                          d.cmdOK->click();
                      }),
                  QDialog::Accepted);
        EXPECT_EQ(info.application(), "My Ripper");
        EXPECT_EQ(info.version(), "2.0");
        EXPECT_EQ(info.userName(), "alice");
    }
}

TEST_F(FreeDBDialogTest, OkWritesTheSettingsObjectAndStoresTheUserName)
{
    frmFreeDB d(*grabber, info, source, userName);
    run(d, [&] {
        d.cmbServer->setCurrentIndex(2);
        d.txtPort->setText("8880");
        d.txtTimeout->setText("2500");
        d.txtProxy->setText(" proxy.local:3128 ");
        d.txtUserName->setText("bob");
        d.cmdOK->click();
    });
    EXPECT_EQ(info.currentServer(), 2);
    EXPECT_EQ(info.port(), 8880);
    EXPECT_EQ(info.timeoutMs(), 2500);
    EXPECT_EQ(info.proxy(), "proxy.local:3128");
    EXPECT_EQ(info.userName(), "bob");
    EXPECT_EQ(userName, "bob");
    EXPECT_EQ(tonvik::GetRegString("Tonvik Grab", "Config", "UserName"), "bob");
    EXPECT_EQ(tonvik::grab::storedUserName(), "bob");

    // A typed address replaces the chosen entry's.
    run(d, [&] {
        d.cmbServer->setEditText("  127.0.0.1/~cddb/cddb.cgi ");
        d.cmdOK->click();
    });
    EXPECT_EQ(info.currentServer(), 2);
    EXPECT_EQ(info.serverAddress(), "127.0.0.1/~cddb/cddb.cgi");
    EXPECT_EQ(d.cmbServer->itemText(2), "127.0.0.1/~cddb/cddb.cgi");
}

TEST_F(FreeDBDialogTest, PortAndTimeOutThatAreNoWholeNumbersKeepTheValuesInForce)
{
    info.setPort(8880);
    info.setTimeoutMs(2500);
    frmFreeDB d(*grabber, info, source, userName);
    for (auto [port, timeout] : {std::pair{"", ""}, std::pair{"0", "0"}, std::pair{"x", "-5"}}) {
        SCOPED_TRACE(port);
        run(d, [&] {
            d.txtPort->setText(port);
            d.txtTimeout->setText(timeout);
            d.cmdOK->click();
        });
        EXPECT_EQ(info.port(), 8880);
        EXPECT_EQ(info.timeoutMs(), 2500);
    }
}

TEST_F(FreeDBDialogTest, CancelLeavesEverythingButTheSourceAsItWas)
{
    frmFreeDB d(*grabber, info, source, userName);
    const int port = info.port();
    EXPECT_EQ(run(d,
                  [&] {
                      d.cmbServer->setCurrentIndex(5);
                      d.txtPort->setText("1234");
                      d.txtUserName->setText("mallory");
                      d.opSource[0]->click();
                      d.cmdCancel->click();
                  }),
              QDialog::Rejected);
    EXPECT_EQ(info.currentServer(), 0);
    EXPECT_EQ(info.port(), port);
    EXPECT_EQ(userName, "alice");
    EXPECT_EQ(tonvik::GetRegString("Tonvik Grab", "Config", "UserName"), "");
    // The source option acted at once, without "OK".
    EXPECT_EQ(source, 0);
    // The boxes show the settings object again, not the abandoned edits.
    run(d, [&] {
        EXPECT_EQ(d.cmbServer->currentIndex(), 0);
        EXPECT_EQ(d.txtPort->text(), QString::number(port));
        EXPECT_EQ(d.txtUserName->text(), "alice");
        d.reject(); // Escape
    });
}

TEST_F(FreeDBDialogTest, TheSourceOptionShownIsTheSourceInForce)
{
    frmFreeDB d(*grabber, info, source, userName);
    // source in force -> options shown
    for (auto [inForce, any, serverOnly] :
         {std::tuple{0, true, false}, std::tuple{1, false, true}, std::tuple{0, true, false}}) {
        SCOPED_TRACE(inForce);
        source = inForce;
        run(d, [&] {
            EXPECT_EQ(d.opSource[0]->isChecked(), any);
            EXPECT_EQ(d.opSource[1]->isChecked(), serverOnly);
            EXPECT_EQ(d.opSource[0]->text(), "Any available source");
            EXPECT_EQ(d.opSource[1]->text(), "FreeDB Server only");
            d.cmdOK->click();
        });
        EXPECT_EQ(source, inForce); // "OK" does not change it
    }
    run(d, [&] {
        d.opSource[1]->click();
        d.cmdOK->click();
    });
    EXPECT_EQ(source, 1);
}

TEST_F(FreeDBDialogTest, StoredUserNameFallsBackToTheDefault)
{
    // never stored, stored empty, stored as a number: the default
    EXPECT_EQ(tonvik::grab::storedUserName(), tonvik::grab::kDefaultUserName);
    tonvik::SetRegString("Tonvik Grab", "Config", "UserName", "");
    EXPECT_EQ(tonvik::grab::storedUserName(), tonvik::grab::kDefaultUserName);
    tonvik::SetRegValue("Tonvik Grab", "Config", "UserName", 4, QByteArray(4, '\1'));
    EXPECT_EQ(tonvik::grab::storedUserName(), tonvik::grab::kDefaultUserName);
    tonvik::SetRegString("Tonvik Grab", "Config", "UserName", "carol");
    EXPECT_EQ(tonvik::grab::storedUserName(), "carol");
}

TEST_F(FreeDBDialogTest, AUserNameThatCannotBeStoredStaysInMemory)
{
    // The settings folder is a file: nothing can be written below it.
    QFile blocker(env.root() + "blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray old = qgetenv("TONVIK_CONFIG_DIR");
    qputenv("TONVIK_CONFIG_DIR", (env.root() + "blocked/config").toUtf8());
    frmFreeDB d(*grabber, info, source, userName);
    EXPECT_EQ(run(d,
                  [&] {
                      d.txtUserName->setText("dave");
                      d.cmdOK->click();
                  }),
              QDialog::Accepted);
    qputenv("TONVIK_CONFIG_DIR", old);
    EXPECT_EQ(userName, "dave");
    EXPECT_EQ(info.userName(), "dave");
    run(d, [&] {
        EXPECT_EQ(d.txtUserName->text(), "dave");
        d.cmdCancel->click();
    });
}
