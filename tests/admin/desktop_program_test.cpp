// The desktop program as a new user and a second start meet it: first run from no settings
// folder, one instance that a second start brings to the front, Qt's texts in Chinese.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <atomic>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "admin/admin_texts.h"
#include "admin/desktop.h"
#include "admin/instance_door.h"
#include "admin/instance_lock.h"
#include "admin/qt_translations.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "recording_prompter.h"
#include "store/log.h"
#include "support/temp_dir.h"
#include "test_main.h"

namespace desktop_tests {

class DesktopProgramTest : public QObject {
    Q_OBJECT

private slots:
    // In the order of the program's entry: the lock, then the windows, then the opening.
    void aFreshAccountGetsTheDefaultsStored() {
        testing_support::TempDir home;
        testing_support::TempDir config;
        base::setProgramDir(home.path());
        store::setLogDirectory(home.path());
        const auto folder = config.path() / "velorin";
        RecordingPrompter prompter;
        {
            admin::InstanceLock lock(folder);
            QVERIFY(lock.held());
            const store::SettingsStore settings(folder);
            admin::Desktop desktop(prompter, true, settings);
            desktop.open();  // no server attached: nothing listens
            QTRY_VERIFY(!prompter.boxes().empty());
            const store::ChatServerCfg cfg = store::ReadConfig(settings);
            QCOMPARE(cfg.LsnPort, 8080);
            QCOMPARE(cfg.SndPort, 8010);
            QCOMPARE(cfg.MaxChannels, 100);
            QVERIFY(cfg.UseAccess);
            QVERIFY(cfg.AutoStart);
            QCOMPARE(base::gbkToUtf8(cfg.GuestName), std::string("过客"));
        }
        QCOMPARE(prompter.boxes().back().text, QStringLiteral("成功保存系统初始化信息！"));
        QVERIFY(std::filesystem::is_directory(home.path() / "html"));
        base::setProgramDir({});
        store::setLogDirectory(".");
    }

    void aKnockShowsTheHiddenWindow() {
        testing_support::TempDir dir;
        const auto socket = admin::instanceSocketFile(dir.path() / "velorin");
        QVERIFY(!admin::InstanceDoor::knock(socket));  // nobody listens: the caller says so itself
        RecordingPrompter prompter;
        admin::TmainForm form(prompter, true);
        form.show();
        form.hideToTray();
        QVERIFY(!form.isVisible());
        admin::InstanceDoor door;
        QVERIFY(door.listen(socket));
        connect(&door, &admin::InstanceDoor::showRequested, &form, &admin::TmainForm::showFromTray);
        QVERIFY(admin::InstanceDoor::knock(socket));
        QTRY_VERIFY(form.isVisible());
        // A socket file left behind by a crash is taken over by the next holder of the lock.
        admin::InstanceDoor next;
        QVERIFY(next.listen(socket));
    }

    // A second start that comes while the first holds the lock but has not yet opened its
    // door finds the door once it opens, instead of showing a box nobody may click.
    void aKnockWaitsForADoorAboutToOpen() {
        testing_support::TempDir dir;
        const auto socket = admin::instanceSocketFile(dir.path() / "velorin");
        std::atomic<bool> answered{false};
        std::thread caller([&] { answered = admin::InstanceDoor::knock(socket); });
        QThread::msleep(300);
        admin::InstanceDoor door;
        QVERIFY(door.listen(socket));
        caller.join();
        QVERIFY(answered);
    }

    // Two programs on one settings folder: the second knocks and ends at once, without a box
    // (a box would wait for a click that never comes here).
    void aSecondStartEndsAndLeavesTheFirstRunning() {
        testing_support::TempDir home;
        testing_support::TempDir config;
        const auto folder = config.path() / "velorin";
        {
            const store::SettingsStore settings(folder);
            store::ChatServerCfg cfg = store::ReadConfig(settings);
            cfg.AutoStart = false;  // nothing listens
            QVERIFY(store::WriteConfig(settings, cfg));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELORIN_CONFIG_DIR"), QString::fromStdString(folder.string()));
        const QStringList args{QStringLiteral("--home"), QString::fromStdString(home.path().string())};
        // Each program's own words (stderr, Qt's warnings) go with a failure, to explain it.
        QProcess first;
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(QString::fromStdString(home.path().string()));  // where its logs go
        first.start(QStringLiteral(VELORIN_DESKTOP_BIN), args);
        QVERIFY(first.waitForStarted(5000));
        const auto socket = admin::instanceSocketFile(folder);
        const auto said = [&home](QProcess& program) {
            std::string errors;
            if (std::ifstream log(home.path() / "Error.log"); log)
                errors.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
            return QStringLiteral("exit %1, said: %2; error log: %3")
                .arg(program.state() == QProcess::Running ? QStringLiteral("none yet") : QString::number(program.exitCode()),
                     QString::fromLocal8Bit(program.readAll()), QString::fromStdString(base::gbkToUtf8(errors)));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(std::filesystem::exists(socket), qPrintable(said(first)), 10000);
        QVERIFY2(first.state() == QProcess::Running, qPrintable(said(first)));

        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(QString::fromStdString(home.path().string()));
        second.start(QStringLiteral(VELORIN_DESKTOP_BIN), args);
        const bool ended = second.waitForFinished(10000);
        if (!ended) second.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("second: %1; first: %2").arg(said(second), said(first))));
        QVERIFY2(second.exitCode() == 1, qPrintable(said(second)));
        QVERIFY2(first.state() == QProcess::Running, qPrintable(said(first)));
        first.kill();
        QVERIFY(first.waitForFinished(5000));
    }

    void qtsOwnButtonsSpeakChinese() {
        QTranslator translator;
        QVERIFY(admin::installQtTranslations(translator));
        const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QCoreApplication::removeTranslator(&translator);
        QVERIFY2(yes != QStringLiteral("&Yes"), qPrintable(yes));
        QVERIFY2(cancel != QStringLiteral("Cancel"), qPrintable(cancel));
    }
};

VELORIN_DESKTOP_TEST(DesktopProgramTest)

}  // namespace desktop_tests

#include "desktop_program_test.moc"
