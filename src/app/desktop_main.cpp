// velorin: the chat server with its window.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTranslator>

#include "admin/admin_texts.h"
#include "admin/desktop.h"
#include "admin/instance_door.h"
#include "admin/instance_lock.h"
#include "admin/prompter.h"
#include "admin/qt_translations.h"
#include "app/allocator_tuning.h"
#include "app/chat_service.h"
#include "app/shared_site.h"
#include "base/paths.h"

namespace {

// A variable set to an empty string counts as unset. The check has to come before QApplication is
// made, because Qt ends the process itself when it finds no display to connect to.
bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;  // the caller chose one (offscreen, say)
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    app::tuneAllocator();
    if (!hasDisplay()) {
        std::cerr << "velorin: no display to open a window on; without a desktop session run velorin-server\n";
        return 2;
    }
    // Writing to a socket whose peer has gone would otherwise end the process; ignored, the signal
    // leaves the write to fail with an error.
    signal(SIGPIPE, SIG_IGN);

    QApplication application(argc, argv);
    // No display name: Qt would append it to every caption ("ORLU Server — velorin").
    QApplication::setApplicationName(QStringLiteral("velorin"));
    // Closing the window only hides it, so Qt must not take that as the end. The event loop ends
    // through quitRequested, connected below.
    QApplication::setQuitOnLastWindowClosed(false);
    QTranslator qtTexts;
    admin::installQtTranslations(qtTexts);
    const QStringList args = QApplication::arguments();
    const qsizetype home = args.indexOf(QStringLiteral("--home"));
    // A --home that is the last word has no value and is passed over.
    if (home >= 0 && home + 1 < args.size()) base::setProgramDir(args[home + 1].toStdString());

    admin::QtPrompter prompter;
    const std::filesystem::path settingsFolder = base::configDir();
    // The lock lives until main returns. It is taken before the service is made, so a second
    // instance on the same settings folder leaves with 1 without opening the database or a port.
    admin::InstanceLock lock(settingsFolder);
    if (!lock.held()) {
        // The running one comes to the front; the box only when it does not answer.
        if (!admin::InstanceDoor::knock(admin::instanceSocketFile(settingsFolder)))
            prompter.inform(nullptr, admin::BoxKind::Warning, admin::texts::kAlreadyRunning);
        return 1;
    }

    const store::SettingsStore settings = store::userSettings();
    admin::Desktop desktop(prompter, admin::TrayProbe([] { return QSystemTrayIcon::isSystemTrayAvailable(); }), settings);
    admin::InstanceDoor door;
    // Reached only by the holder of the lock; a later instance knocks on this same socket file.
    door.listen(admin::instanceSocketFile(settingsFolder));
    QObject::connect(&door, &admin::InstanceDoor::showRequested, &desktop.mainForm(), &admin::TmainForm::showFromTray);
    net::ServerOptions options;
    const qsizetype redisAt = args.indexOf(QStringLiteral("--redis"));
    const qsizetype nodeAt = args.indexOf(QStringLiteral("--node"));
    // --node alone enters here too, so that it is refused with a message instead of being ignored.
    if (redisAt >= 0 || nodeAt >= 0) {
        app::SharedSite site;
        if (redisAt >= 0 && redisAt + 1 < args.size()) site.endpoint = args[redisAt + 1].toStdString();
        if (nodeAt >= 0 && nodeAt + 1 < args.size()) site.node = args[nodeAt + 1].toStdString();
        try {
            if (site.endpoint.empty()) throw std::runtime_error("--node belongs to a node of a site: --redis HOST:PORT");
            app::joinSharedSite(options, site, settings);
        } catch (const std::exception& e) {
            std::cerr << "velorin: " << e.what() << "\n";
            return 1;
        }
    }
    // A pointer lets the constructor throw inside the try while the service lives on to the end of
    // main. Declared after desktop, it is destroyed first, while the window it reports to still
    // exists.
    std::unique_ptr<app::ChatService> made;
    try {
        made = std::make_unique<app::ChatService>(options, desktop.mainForm(), settings);
    } catch (const std::exception& e) {
        std::cerr << "velorin: " << e.what() << "\n";
        return 1;
    }
    app::ChatService& service = *made;
    desktop.attach(service.server());
    // exit, not quit: quit would first ask every window to close, and closing only hides.
    QObject::connect(&desktop.mainForm(), &admin::TmainForm::quitRequested, &application,
                     [] { QCoreApplication::exit(0); });
    desktop.open();
    return QApplication::exec();
}
