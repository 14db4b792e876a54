/*
 * Builds and tears down the two fixtures the desktop tests run in. DesktopWorld points the program
 * and log folders at a temporary directory, creates the database, stores a test configuration,
 * then joins the window to a server. SettingsWorld stops at a settings record and a log folder.
 * Both redirect process-wide folders, so their destructors put the log folder back for the next
 * test.
 */
#include "desktop_world.h"

#include <QTest>

#include <sstream>
#include <stdexcept>

#include "base/gbk.h"
#include "base/paths.h"
#include "cli/initdb_command.h"
#include "store/log.h"

namespace desktop_tests {

std::string gbk(const char* utf8) { return base::utf8ToGbk(utf8); }

DesktopWorld::DesktopWorld(WorldOptions options) : m_settings(m_config.path() / "velorin") {
    base::setProgramDir(m_home.path());
    store::setLogDirectory(m_home.path());
    std::filesystem::copy(std::filesystem::path(VELORIN_SOURCE_DIR) / "html", m_home.path() / "html",
                          std::filesystem::copy_options::recursive);
    std::ostringstream out;
    std::ostringstream err;
    // A failed database set-up throws with the collected error text, so a test does not go on
    // without its tables.
    if (store::runInitDb({}, out, err) != 0) throw std::runtime_error("initdb failed: " + err.str());

    engine::NullView firstRun;
    store::ChatServerCfg cfg = store::ReadConfig(m_settings, engine::noticesOn(firstRun));
    // Port 0 lets the system pick a free port; tests ask the server which one it got.
    cfg.LsnPort = 0;
    cfg.SndPort = 0;
    cfg.AutoStart = false;
    // Runs after the defaults above and before the write, so a test can override them.
    if (options.configure) options.configure(cfg);
    store::WriteConfig(m_settings, cfg);

    engine::ServerOptions serverOptions;
    serverOptions.bindAddress = "127.0.0.1";
    serverOptions.ioThreads = 2;
    serverOptions.workerThreads = 4;
    serverOptions.slowThreads = 2;
    m_desktop = std::make_unique<admin::Desktop>(m_prompter, options.trayAvailable, m_settings);
    // The service takes the window by reference, so the desktop must exist first; attach then
    // hands it the server.
    m_service = std::make_unique<app::ChatService>(serverOptions, m_desktop->mainForm(), m_settings);
    m_desktop->attach(m_service->server());
}

DesktopWorld::~DesktopWorld() {
    // The server tells the window it stopped: the window must outlive it.
    m_service.reset();
    m_desktop.reset();
    base::setProgramDir({});
    store::setLogDirectory(".");
}

bool DesktopWorld::start() {
    server().startButton();
    // Waits for the button's work to finish, so the state read next is settled.
    server().waitControlIdle();
    return server().state().isRunning();
}

SettingsWorld::SettingsWorld() : m_settings(m_config.path() / "velorin") {
    store::setLogDirectory(m_logs.path());
    store::ReadConfig(m_settings, engine::noticesOn(m_view));  // first run
}

SettingsWorld::~SettingsWorld() { store::setLogDirectory("."); }

store::ChatServerCfg SettingsWorld::read() const {
    engine::NullView quiet;
    return store::ReadConfig(m_settings, engine::noticesOn(quiet));
}

void SettingsWorld::write(const store::ChatServerCfg& cfg) const {
    if (!store::WriteConfig(m_settings, cfg)) throw std::runtime_error("WriteConfig failed");
}

std::vector<std::uint8_t> SettingsWorld::bytes() const {
    return m_settings.readBinary("ChatServerCfg").value_or(std::vector<std::uint8_t>{});
}

}  // namespace desktop_tests
