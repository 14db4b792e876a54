// Renders the main window (running, a chatter online) and every dialog to PNG files, so
// that a person can look at them. Run on a real (virtual) display with a CJK font.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QSet>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <fstream>

#include "admin/instance_lock.h"
#include "admin/qt_text.h"
#include "desktop_world.h"
#include "support/push_client.h"

namespace {

// A file that exists says little: the picture read back must have the widget's size and
// show more than a few colours (text, frames and a background, not one blank fill).
bool looksDrawn(const QString& file, const QWidget& widget) {
    const QImage image(file);
    if (image.isNull()) {
        std::fprintf(stderr, "screenshots: %s is no picture\n", qPrintable(file));
        return false;
    }
    const QSize expected = (QSizeF(widget.size()) * widget.devicePixelRatioF()).toSize();
    if (image.size() != expected) {
        std::fprintf(stderr, "screenshots: %s is %dx%d, the widget %dx%d\n", qPrintable(file), image.width(),
                     image.height(), expected.width(), expected.height());
        return false;
    }
    QSet<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 8; y += 3)
        for (int x = 0; x < image.width() && colours.size() < 8; x += 3) colours.insert(image.pixel(x, y));
    if (colours.size() < 8) {
        std::fprintf(stderr, "screenshots: %s is blank (%d colours)\n", qPrintable(file), int(colours.size()));
        return false;
    }
    return true;
}

bool save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.show();
    widget.raise();
    if (!QTest::qWaitForWindowExposed(&widget, 5000)) {
        std::fprintf(stderr, "screenshots: %s was never shown\n", qPrintable(name));
        return false;
    }
    QTest::qWait(150);  // the window manager's first paint
    const QString file = folder.filePath(name);
    if (!widget.grab().save(file)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
        return false;
    }
    if (!looksDrawn(file, widget)) return false;
    std::printf("screenshots: %s\n", qPrintable(file));
    return true;
}

// Lets the first showing and its activation pass, so that what is set next stays.
void settle(QWidget& widget) {
    if (!QTest::qWaitForWindowExposed(&widget, 5000)) std::fprintf(stderr, "screenshots: a dialog was never shown\n");
    QTest::qWait(200);
}

// A window manager and a notification area on the virtual display, for as long as it
// lives; both are this program's children and end with it.
class TrayPanel {
public:
    TrayPanel(const char* windowManager, const char* tray) {
        if (windowManager == nullptr || tray == nullptr) {
            std::printf("screenshots: no window manager and tray given: no tray message picture\n");
            return;
        }
        m_windowManager.start(QString::fromLocal8Bit(windowManager), {});
        QTest::qWait(500);
        m_tray.start(QString::fromLocal8Bit(tray),
                     {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "160", "--height", "32",
                      "--SetDockType", "true", "--transparent", "false", "--tint", "0xdddddd"});
        for (int waited = 0; waited < 5000 && !QSystemTrayIcon::isSystemTrayAvailable(); waited += 100) QTest::qWait(100);
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            std::fprintf(stderr, "screenshots: %s started, yet no notification area came\n", tray);
    }
    ~TrayPanel() {
        for (QProcess* p : {&m_tray, &m_windowManager}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
            p->waitForFinished(3000);
        }
    }
    bool up() const { return m_tray.state() == QProcess::Running && QSystemTrayIcon::isSystemTrayAvailable(); }

private:
    QProcess m_windowManager;
    QProcess m_tray;
};

// The whole screen: a tray message is a window of the notification area's corner.
bool saveScreen(const QDir& folder, const QString& name) {
    QTest::qWait(1500);  // the message's own fade-in
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString file = folder.filePath(name);
    // The corner that holds the tray and its message.
    const QRect corner(screen.width() - 640, 0, 640, 320);
    if (!screen.copy(corner).save(file)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
        return false;
    }
    bool message = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QBalloonTip")) message = true;
    std::printf("screenshots: %s (%s)\n", qPrintable(file), message ? "a tray message is shown" : "no tray message window");
    return message;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velorin"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: desktop_screenshots FOLDER\n");
        return 2;
    }
    QDir folder;
    if (!folder.mkpath(QString::fromLocal8Bit(argv[1])) || !folder.cd(QString::fromLocal8Bit(argv[1]))) return 2;

    using desktop_tests::gbk;
    desktop_tests::DesktopWorld world;
    admin::TmainForm& form = world.form();
    if (!world.start()) {
        std::fprintf(stderr, "screenshots: the server did not start\n");
        return 1;
    }
    testing_support::PushClient ann(world.server().sendPort());
    ann.open(testing_support::streamQuery(world.server().state().issueTag(), gbk("大厅"), "ann"));
    testing_support::PushClient bob(world.server().sendPort());
    bob.open(testing_support::streamQuery(world.server().state().issueTag(), gbk("大厅"), gbk("小明")));
    ann.waitForLines(3);
    bob.waitForLines(3);
    // What an operator's record holds; the running server keeps its test ports.
    {
        engine::NullView quiet;
        store::ChatServerCfg cfg = store::ReadConfig(world.settings(), engine::noticesOn(quiet));
        cfg.LsnPort = 8080;
        cfg.SndPort = 8010;
        store::WriteConfig(world.settings(), cfg);
    }
    form.addInfoLine(gbk("ReduceArray找到一个断开的连接！时间：2026-12-22 08:30:00名称为：过客12"));
    form.addInfoLine(gbk("广播失败：大厅"));
    QTest::qWait(1100);  // the clock's first tick, and a run time past the first moments
    world.server().refreshStatus();
    QTest::qWait(100);

    bool ok = save(form, folder, QStringLiteral("desktop-main.png"));

    // Log lines to read into the dialog.
    {
        std::ofstream(world.home() / "sysRun.log", std::ios::binary)
            << gbk("启动服务器　时间:2026-12-22 08:00:00\r\n关闭服务器　时间:2026-12-22 08:20:00\r\n")
            << gbk("启动服务器　时间:2026-12-22 08:21:00\r\n");
    }
    admin::TServerSetForm& settings = world.desktop().serverSettings();
    settings.showPage(0);
    ok = save(settings, folder, QStringLiteral("desktop-server-settings.png")) && ok;
    settings.showPage(1);
    ok = save(settings, folder, QStringLiteral("desktop-server-settings-link.png")) && ok;
    settings.close();

    admin::TlogSetForm& logs = world.desktop().logSettings();
    logs.showPage(1);
    QTest::mouseClick(logs.findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
    ok = save(logs, folder, QStringLiteral("desktop-log-settings.png")) && ok;
    logs.close();

    // Rooms, users and operators, with something in them to show.
    {
        admin::TUserSetForm& users = world.desktop().users();
        users.showPage(1);
        for (const char* name : {"小明", "ann", "管理员甲"}) {
            users.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QString::fromUtf8(name));
            users.findChild<QLineEdit*>(QStringLiteral("Edit4"))->setText(QStringLiteral("pw"));
            users.findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(std::string(name) != "ann");
            QTest::mouseClick(users.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
        }
        settle(users);  // its activation empties the boxes
        users.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("新用户"));
        ok = save(users, folder, QStringLiteral("desktop-users-add.png")) && ok;
        users.showPage(0);
        users.findChild<QListWidget*>(QStringLiteral("ListBox1"))->setCurrentRow(0);
        ok = save(users, folder, QStringLiteral("desktop-users.png")) && ok;
        users.close();

        admin::TOpSetForm& operators = world.desktop().operators();
        operators.showPage(0);
        settle(operators);
        operators.findChild<QListWidget*>(QStringLiteral("listbox1"))->setCurrentRow(0);
        ok = save(operators, folder, QStringLiteral("desktop-operators.png")) && ok;
        operators.showPage(1);
        ok = save(operators, folder, QStringLiteral("desktop-operators-add.png")) && ok;
        operators.close();

        admin::TChannelSetForm& channels = world.desktop().channels();
        channels.showPage(1);
        channels.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("茶室"));
        channels.findChild<QLineEdit*>(QStringLiteral("Edit4"))->setText(QStringLiteral("小明|管理员甲"));
        channels.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->setPlainText(QStringLiteral("喝茶聊天的地方"));
        ok = save(channels, folder, QStringLiteral("desktop-channels-add.png")) && ok;
        QTest::mouseClick(channels.findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
        channels.showPage(0);
        channels.findChild<QListWidget*>(QStringLiteral("ChannelList"))->setCurrentRow(1);
        channels.findChild<QCheckBox*>(QStringLiteral("Kick"))->setChecked(false);
        ok = save(channels, folder, QStringLiteral("desktop-channels.png")) && ok;
        channels.close();
    }

    admin::TVersionInfoForm& about = world.desktop().about();
    about.showPage(0);
    ok = save(about, folder, QStringLiteral("desktop-about.png")) && ok;
    about.close();

    // The main window as a new user first meets it: no settings folder before the start.
    {
        testing_support::TempDir freshConfig;
        desktop_tests::RecordingPrompter quiet;
        const auto settingsFolder = freshConfig.path() / "velorin";
        admin::InstanceLock lock(settingsFolder);
        admin::Desktop fresh(quiet, admin::TrayProbe([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
                             store::SettingsStore(settingsFolder));
        fresh.open();
        QTest::qWait(1100);
        ok = save(fresh.mainForm(), folder, QStringLiteral("desktop-main-first-run.png")) && ok;
        const store::ChatServerCfg cfg = store::ReadConfig(store::SettingsStore(settingsFolder));
        std::printf("screenshots: first run stored ports %d and %d, %zu boxes, the last: %s\n", cfg.LsnPort, cfg.SndPort,
                    quiet.boxes().size(), qPrintable(quiet.lastText()));
        // The hint of the first hide, on a display with a notification area when one can be had.
        TrayPanel panel(argc >= 4 ? argv[2] : nullptr, argc >= 4 ? argv[3] : nullptr);
        fresh.mainForm().hideToTray();
        std::printf("screenshots: hidden to the tray with %d hint; this display %s a notification area\n",
                    fresh.mainForm().trayHints(), QSystemTrayIcon::isSystemTrayAvailable() ? "has" : "has no");
        if (panel.up()) ok = saveScreen(folder, QStringLiteral("desktop-tray-message.png")) && ok;
    }
    return ok ? 0 : 1;
}
