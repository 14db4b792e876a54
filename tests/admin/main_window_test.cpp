/*
 * Exercises the main window against a running server: start and stop, tray and close behaviour,
 * exit questions, status figures, dialogs and automatic start. Tests that need a server build a
 * DesktopWorld, click widgets found by object name, and compare the window with the server's own
 * state. Server work and window updates do not finish inside the click, so checks either wait for
 * the control work or retry while events are processed. Questions go to the recording prompter,
 * which answers No unless a test queued a Yes. The last two tests cover the instance lock and a
 * launch without a display.
 */
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "admin/admin_texts.h"
#include "admin/instance_lock.h"
#include "admin/qt_text.h"
#include "desktop_world.h"
#include "support/loopback_client.h"
#include "support/push_client.h"
#include "support/temp_dir.h"
#include "test_main.h"

namespace desktop_tests {
namespace {

QToolButton* button(QWidget& form, const char* name) {
    auto* b = form.findChild<QToolButton*>(QString::fromLatin1(name));
    if (b == nullptr) qFatal("no button %s", name);
    return b;
}

QString labelText(QWidget& form, const char* name) {
    return form.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

QString infoText(QWidget& form) {
    return form.findChild<QPlainTextEdit*>(QStringLiteral("MemoSysInfo"))->toPlainText();
}

// A reply that begins with an HTTP version is enough, whatever its status: the point is that the
// server still answers.
bool answersRequests(DesktopWorld& world) {
    const std::string reply = testing_support::httpExchange(world.server().listenPort(), "GET / HTTP/1.0\r\n\r\n");
    return reply.rfind("HTTP/1.", 0) == 0;
}

// A chatter in the lobby with its push stream open.
std::unique_ptr<testing_support::PushClient> chatterIn(DesktopWorld& world) {
    auto client = std::make_unique<testing_support::PushClient>(world.server().sendPort());
    // The stream is opened with a tag issued by the server itself, and the room name is sent in
    // GBK.
    client->open(testing_support::streamQuery(world.server().state().issueTag(), gbk("大厅"), "ann"));
    // Returns after the stream has delivered three lines, so the connection is known to work. The
    // caller must keep the client alive for as long as the chatter should stay online.
    client->waitForLines(3);
    return client;
}

// A listening socket on a loopback port, so that the server cannot have it.
class TakenPort {
public:
    TakenPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so bind takes a free one, and getsockname below tells which. A
        // fixed number could clash with another program on the machine.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // Closing the socket frees the port, so the object must live as long as the port has to look
    // taken.
    ~TakenPort() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void buttonsFollowStartAndStop() {
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        form.show();
        QVERIFY(button(form, "BStart")->isEnabled());
        // Before the first start both buttons are enabled; they begin to exclude each other once
        // the server has reported a state.
        QVERIFY(button(form, "BStop")->isEnabled());
        // Puts a line in the box first, so that the later check for empty text proves the start
        // cleared it.
        form.addInfoLine(gbk("旧的一行"));
        QTRY_VERIFY(infoText(form).contains(QStringLiteral("旧的一行")));

        QTest::mouseClick(button(form, "BStart"), Qt::LeftButton);
        // The click returns before the server is up, so the buttons are polled until the window
        // has been told.
        QTRY_VERIFY(button(form, "BStop")->isEnabled() && !button(form, "BStart")->isEnabled());
        QTRY_COMPARE(labelText(form, "LblChannelCount"), QStringLiteral("1个"));
        QCOMPARE(labelText(form, "LblRunTime"), QStringLiteral("0小时"));
        QCOMPARE(labelText(form, "LblOnlineCount"), QStringLiteral("0"));
        QVERIFY(!labelText(form, "lblStartTime").isEmpty());
        QCOMPARE(infoText(form), QString());  // cleared at every start

        QTest::mouseClick(button(form, "BStop"), Qt::LeftButton);
        QTRY_VERIFY(!button(form, "BStop")->isEnabled() && button(form, "BStart")->isEnabled());
        // The buttons can change before the control work has ended; the server's state is read
        // after it is idle.
        world.server().waitControlIdle();
        QVERIFY(!world.server().state().isRunning());
    }

    void aTakenPortLeavesTheServerStopped() {
        // Declared before the world, so it is destroyed after it and the port stays occupied
        // through the whole test.
        TakenPort taken;
        // Replaces the fixture's port 0 for the push side alone; the listening port remains free,
        // so the start fails on the second of the two.
        DesktopWorld world({.configure = [&](store::ChatServerCfg& cfg) { cfg.SndPort = taken.port(); }});
        admin::TmainForm& form = world.form();
        form.show();
        QTest::mouseClick(button(form, "BStart"), Qt::LeftButton);
        world.server().waitControlIdle();
        // The message reaches the prompter through the window's event loop, so an idle server does
        // not yet mean a recorded box.
        QTRY_COMPARE(world.prompter().lastText(), QStringLiteral("服务器所需端口被占用，请使用其他端口！"));
        QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Error);
        QTRY_VERIFY(button(form, "BStart")->isEnabled() && !button(form, "BStop")->isEnabled());
        QCOMPARE(labelText(form, "LblOnlineCount"), QStringLiteral("0人"));
        QVERIFY(!world.server().state().isRunning());
    }

    void anInformationLineFromAnotherThreadIsShown() {
        DesktopWorld world;
        // The thread is joined before the check, but the line still has to be taken over by the
        // window's thread, which happens while QTRY_VERIFY processes events.
        std::thread worker([&] { world.form().addInfoLine(gbk("广播失败：来自请求线程")); });
        worker.join();
        QTRY_VERIFY(infoText(world.form()).contains(QStringLiteral("广播失败：来自请求线程")));
    }

    void closeAndMinimiseHideWhileTheServerAnswers() {
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        QVERIFY(world.start());
        form.show();
        // Waits until the window is really on screen, so that the close and minimise below act on
        // a shown window.
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // close returns false because the window refuses the close event and hides instead; the
        // program and its server go on.
        QVERIFY(!form.close());
        QVERIFY(!form.isVisible());
        QVERIFY(world.form().trayIcon()->isVisible());
        QVERIFY(answersRequests(world));

        form.showFromTray();
        QVERIFY(form.isVisible());
        // Minimising ends in the tray as well. The window state change arrives as an event, hence
        // the retry.
        form.showMinimized();
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(answersRequests(world));
        QVERIFY(world.server().state().isRunning());
        QVERIFY(world.prompter().boxes().empty());
    }

    // The reason travels as an int because that needs no metatype for the enum; the test casts it
    // back.
    void trayClicksShowTheWindow_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("shown");
        QTest::newRow("left click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("right click") << int(QSystemTrayIcon::Context) << true;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
    }
    void trayClicksShowTheWindow() {
        QFETCH(int, reason);
        QFETCH(bool, shown);
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        form.show();
        QTest::mouseClick(button(form, "SpeedButton8"), Qt::LeftButton);
        QVERIFY(!form.isVisible());
        // Emits the icon's signal directly, so the test does not depend on a panel that delivers
        // real clicks.
        emit form.trayIcon()->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
        QCOMPARE(form.isVisible(), shown);
    }

    void hidingTwiceLeavesOneTrayIcon() {
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        form.show();
        QVERIFY(!form.trayIcon()->isVisible());  // only once the window hides
        form.hideToTray();
        form.showFromTray();
        form.hideToTray();
        // Hiding again must reuse the icon. A second one created on the way would be counted here
        // as another child.
        QCOMPARE(form.findChildren<QSystemTrayIcon*>().size(), 1);
        QVERIFY(form.trayIcon()->isVisible());
    }

    void exitAsksAccordingToWhoIsOnline() {
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        QSignalSpy quit(&form, &admin::TmainForm::quitRequested);
        QVERIFY(world.start());
        form.show();

        // No answer is queued, so the prompter says No: the question is recorded and no quit
        // request may follow.
        QTest::mouseClick(button(form, "SpeedButton7"), Qt::LeftButton);
        QCOMPARE(world.prompter().boxes().size(), std::size_t{1});
        QVERIFY(world.prompter().boxes()[0].question);
        QCOMPARE(world.prompter().lastText(), QStringLiteral("真的退出服务器程序吗？"));
        QCOMPARE(quit.count(), 0);

        auto chatter = chatterIn(world);
        // The question depends on the server's count, so the chatter must be counted before the
        // button is pressed again.
        QTRY_COMPARE(world.server().state().OnlineCount(), 1);
        QTest::mouseClick(button(form, "SpeedButton7"), Qt::LeftButton);
        QCOMPARE(world.prompter().lastText(), QStringLiteral("退出所有在线用户将掉线！\r\r将真的退出吗？"));
        QCOMPARE(quit.count(), 0);
        QVERIFY(form.isVisible());
        QVERIFY(world.server().state().isRunning());
        // Refusing must leave everything as it was: the chatter online, the server running and
        // still answering.
        QCOMPARE(world.server().state().OnlineCount(), 1);
        QVERIFY(answersRequests(world));

        // One Yes is queued and used up by the next question, so exactly one quit request results
        // from three clicks.
        world.prompter().answer({true});
        QTest::mouseClick(button(form, "SpeedButton7"), Qt::LeftButton);
        QCOMPARE(quit.count(), 1);
    }

    void altF4EndsAtOnce() {
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        QSignalSpy quit(&form, &admin::TmainForm::quitRequested);
        form.show();
        form.activateWindow();
        // Key events are meant for the active window, so the test waits for activation before it
        // sends the shortcut.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Unlike the exit button, this path asks nothing: one quit request and no recorded box.
        QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
        QCOMPARE(quit.count(), 1);
        QVERIFY(world.prompter().boxes().empty());
    }

    void withoutATrayTheWindowMinimisesAndTheCloseBoxAsks() {
        DesktopWorld world({.trayAvailable = false});
        admin::TmainForm& form = world.form();
        QSignalSpy quit(&form, &admin::TmainForm::quitRequested);
        form.show();
        QTest::mouseClick(button(form, "SpeedButton8"), Qt::LeftButton);
        // With no tray to return from, a hidden window could not be reached again, so it is
        // minimised and still counts as visible.
        QVERIFY(form.isMinimized());
        QVERIFY(form.isVisible());
        QVERIFY(!form.trayIcon()->isVisible());

        form.showNormal();
        // The close box now takes the part of the exit button: the default No keeps the window
        // open, and the queued Yes further down leads to the quit request.
        QVERIFY(!form.close());
        QCOMPARE(world.prompter().lastText(), QStringLiteral("真的退出服务器程序吗？"));
        QVERIFY(form.isVisible());
        QCOMPARE(quit.count(), 0);
        world.prompter().answer({true});
        form.close();
        QCOMPARE(quit.count(), 1);
    }

    // A panel started after the program: the next hide uses its tray, and says so once.
    void aTrayThatAppearsLaterIsUsedFromThenOn() {
        bool available = false;
        // The probe captures the flag by reference, so changing the variable later changes what
        // the window learns the next time it asks.
        DesktopWorld world({.trayAvailable = admin::TrayProbe([&available] { return available; })});
        admin::TmainForm& form = world.form();
        form.show();
        QTest::mouseClick(button(form, "SpeedButton8"), Qt::LeftButton);
        QVERIFY(form.isMinimized());
        QVERIFY(!form.trayIcon()->isVisible());
        QCOMPARE(form.trayHints(), 0);

        available = true;
        form.showNormal();
        // The same window that minimised before now hides, which shows that the probe is asked
        // again and its first result is not kept.
        QVERIFY(!form.close());
        QVERIFY(!form.isVisible());
        QVERIFY(form.trayIcon()->isVisible());
        QVERIFY(world.prompter().boxes().empty());  // no exit question any more
        QCOMPARE(form.trayHints(), 1);
        form.showFromTray();
        QTest::mouseClick(button(form, "SpeedButton8"), Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.trayHints(), 1);  // the hint is given the first time only
    }

    // The online figure follows a log-in without a click on the status area.
    void theFiguresFollowTheServerWhileTheWindowIsShown() {
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        QVERIFY(world.start());
        form.show();
        auto chatter = chatterIn(world);
        // No click or other input comes between the log-in and this check, so the figure must be
        // refreshed by the window itself within three seconds.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(form, "LblOnlineCount"), QStringLiteral("1人"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(labelText(form, "LblRunTime").endsWith(QStringLiteral("小时")), 3000);
    }

    void releasingAMouseButtonOverTheStatusRefreshesTheFigures() {
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        QVERIFY(world.start());
        form.show();
        auto chatter = chatterIn(world);
        // Waits for the server's count first; a release sent too early would fetch a figure of 0.
        QTRY_COMPARE(world.server().state().OnlineCount(), 1);
        // A release without a press is enough to trigger the refresh.
        QTest::mouseRelease(form.findChild<QWidget*>(QStringLiteral("GroupBox1")), Qt::LeftButton);
        QTRY_COMPARE(labelText(form, "LblOnlineCount"), QStringLiteral("1人"));
        QVERIFY(labelText(form, "LblRunTime").endsWith(QStringLiteral("小时")));
    }

    // The row names are the captions, the first column is the control's object name, and two
    // controls may lead to the same dialog.
    void theToolButtonsAndMenusOpenTheirDialogsOnTheFirstPage_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("系统设置") << "SpeedButton2" << "ServerSetForm";
        QTest::newRow("服务器配置(&S)") << "N2" << "ServerSetForm";
        QTest::newRow("日志设置(&L)") << "menuUserlog" << "logSetForm";
        QTest::newRow("关于我们") << "SpeedButton6" << "VersionInfoForm";
        QTest::newRow("关于(&A)") << "A3" << "VersionInfoForm";
    }
    void theToolButtonsAndMenusOpenTheirDialogsOnTheFirstPage() {
        QFETCH(QString, control);
        QFETCH(QString, dialog);
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        form.show();
        // The dialog is found before the control is used, so it already exists as a child of the
        // window and opening just shows it.
        auto* opened = form.findChild<QDialog*>(dialog);
        QVERIFY(opened != nullptr);
        auto* pages = opened->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        // Moves to the second page first; otherwise the check for page 0 would pass even if
        // opening did not reset it. The dialog without pages skips this.
        if (pages) pages->setCurrentIndex(1);
        // Menu entries are actions and tool buttons are widgets. When no action has the name, the
        // control is taken for a button and clicked.
        if (auto* action = form.findChild<QAction*>(control)) action->trigger();
        else QTest::mouseClick(button(form, control.toLatin1().constData()), Qt::LeftButton);
        QVERIFY(opened->isVisible());
        // The dialog must not be modal, so the main window stays usable beside it.
        QVERIFY(!opened->isModal());
        if (pages) QCOMPARE(pages->currentIndex(), 0);
    }

    // Their dialogs belong to other parts of the program; until they are given, nothing opens.
    void controlsOfDialogsNotGivenAreDisabled() {
        RecordingPrompter prompter;
        // The form is built on its own, without the Desktop that would connect it, so these
        // controls are in their initial state.
        admin::TmainForm form(prompter, true);
        for (const char* name : {"SpeedButton3", "SpeedButton4", "SpeedButton5"})
            QVERIFY(!button(form, name)->isEnabled());
        for (const char* name : {"C1", "I1", "L1", "A1", "C2", "A2"})
            QVERIFY(!form.findChild<QAction*>(QString::fromLatin1(name))->isEnabled());
        // Giving one dialog enables both its tool button and its menu entry; an empty function
        // will do, since nothing is opened here.
        form.setDialog(admin::Dialog::Channels, [](int) {});
        QVERIFY(button(form, "SpeedButton3")->isEnabled());
        QVERIFY(form.findChild<QAction*>(QStringLiteral("I1"))->isEnabled());
    }

    void theClockTicks() {
        DesktopWorld world;
        // The label holds its placeholder until the first tick, so any other text within three
        // seconds proves that the clock runs.
        QCOMPARE(labelText(world.form(), "LblTime"), QStringLiteral("现在时间"));
        QTRY_VERIFY_WITH_TIMEOUT(labelText(world.form(), "LblTime") != QStringLiteral("现在时间"), 3000);
    }

    void autoStartStartsTheServerWhenTheWindowOpens_data() {
        QTest::addColumn<bool>("autoStart");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void autoStartStartsTheServerWhenTheWindowOpens() {
        QFETCH(bool, autoStart);
        DesktopWorld world({.configure = [&](store::ChatServerCfg& cfg) { cfg.AutoStart = autoStart; }});
        // open is what acts on the stored AutoStart value; building the world alone starts
        // nothing.
        world.desktop().open();
        // With AutoStart on, this waits for the start to finish; the state is then compared with
        // the switch in both cases.
        world.server().waitControlIdle();
        QCOMPARE(world.server().state().isRunning(), autoStart);
    }

    void aSecondInstanceIsRefused() {
        testing_support::TempDir dir;
        // The folder is named but not created, as on a first run.
        const auto folder = dir.path() / "velorin";
        {
            admin::InstanceLock first(folder);
            QVERIFY(first.held());
            QVERIFY(!std::filesystem::exists(folder));  // first run is the folder's to tell
            QVERIFY(std::filesystem::exists(dir.path() / "velorin.lock"));
            // The second lock is taken while the first is still in scope, and in the same process,
            // so it must be refused here too.
            admin::InstanceLock second(folder);
            QVERIFY(!second.held());
        }
        // The block above has ended and released the first lock, so a lock file left from an
        // earlier run must not keep a new instance out.
        admin::InstanceLock afterTheFirstEnded(folder);
        QVERIFY(afterTheFirstEnded.held());
    }

    void withoutADisplayTheProgramSaysSoAndEnds() {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these three variables the child has neither a display to connect to nor a
        // platform plugin chosen by the test run.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        testing_support::TempDir config;
        // Points the child at an empty folder, which keeps it away from real settings and makes
        // anything it writes visible.
        env.insert(QStringLiteral("VELORIN_CONFIG_DIR"), QString::fromStdString(config.path().string()));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VELORIN_DESKTOP_BIN), {});
        QVERIFY(program.waitForFinished(10000));
        // The program must end by itself with this code. A crash or a wait for a display would
        // fail here or at the ten-second limit.
        QCOMPARE(program.exitCode(), 2);
        QVERIFY(program.readAllStandardError().contains("velorin-server"));
        QVERIFY(std::filesystem::is_empty(config.path()));  // no settings, no lock: nothing was started
    }
};

VELORIN_DESKTOP_TEST(MainWindowTest)

}  // namespace desktop_tests

#include "main_window_test.moc"
