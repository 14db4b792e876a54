// TmainForm: the operator's console. Starts and stops the server, shows its figures and
// information lines, opens the dialogs and hides in the notification area.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

#include <array>
#include <concepts>
#include <functional>

#include "engine/engine_view.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QGroupBox;
class QTimer;

namespace net {
class Server;
}

namespace admin {

class Prompter;

// What the menus and tool buttons open; the page is the tab to show first.
enum class Dialog { ServerSettings, Channels, Users, Operators, LogSettings, About };
using DialogOpener = std::function<void(int page)>;

// Whether the desktop has a notification area now. Asked at every hide, not once at the
// start: a tray that appears later (a panel started after the program) is used from then on.
class TrayProbe {
public:
    // A plain answer reads as one (tests, a desktop known to have none); only a bool, so a
    // function that converts to bool still picks the constructor below.
    template <class Fixed>
        requires std::same_as<Fixed, bool>
    TrayProbe(Fixed fixed) : m_ask([fixed] { return fixed; }) {}  // NOLINT(google-explicit-constructor)
    explicit TrayProbe(std::function<bool()> ask) : m_ask(std::move(ask)) {}
    bool operator()() const { return m_ask(); }

private:
    std::function<bool()> m_ask;
};

class TmainForm : public QMainWindow, public engine::EngineView {
    Q_OBJECT

public:
    // trayAvailable: whether the desktop has a notification area to hide in.
    TmainForm(Prompter& prompter, TrayProbe trayAvailable, QWidget* parent = nullptr);
    ~TmainForm() override;

    // The server the buttons drive; set once, before the window is shown.
    void attach(net::Server& server);
    // A menu item or tool button whose dialog is not set stays disabled.
    void setDialog(Dialog dialog, DialogOpener open);

    // The engine's view. Calls may come from any thread; each is queued to this window's thread.
    void messageBox(base::MessageKind kind, const std::string& text) override;
    void addInfoLine(const std::string& text) override;
    void clearInfo() override;
    void setRunning(bool running) override;
    void setLabel(engine::StatusLabel label, const std::string& text) override;
    void requestQuit() override;

    QSystemTrayIcon* trayIcon() const { return m_tray; }
    bool trayAvailable() const { return m_trayAvailable(); }
    // How often the window said, on hiding, that the server runs on in the tray: once.
    int trayHints() const { return m_trayHints; }

public slots:
    void hideToTray();
    void showFromTray();

signals:
    // The program should end now (exit answered Yes, the exit menu item, the engine).
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeToolBar();
    QGroupBox* makeStatusArea();
    void makeMenus();
    QToolButton* toolButton(const char* name, const QString& caption, int glyph);
    void openDialog(Dialog dialog, int page);
    bool askToExit();
    void endProgram();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void tick();

    Prompter& m_prompter;
    const TrayProbe m_trayAvailable;
    int m_trayHints = 0;
    net::Server* m_server = nullptr;
    bool m_ending = false;

    std::array<DialogOpener, 6> m_openers{};
    std::array<std::vector<QObject*>, 6> m_openerControls{};

    QToolButton* m_start = nullptr;
    QToolButton* m_stop = nullptr;
    QGroupBox* m_status = nullptr;
    QLabel* m_clock = nullptr;
    QLabel* m_runTime = nullptr;
    QLabel* m_startTime = nullptr;
    QLabel* m_online = nullptr;
    QLabel* m_rooms = nullptr;
    QPlainTextEdit* m_info = nullptr;
    QTimer* m_clockTimer = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
};

}  // namespace admin
