/*
 * Joins two flows in one window. Clicks go to the attached server or, through openDialog(), to the
 * opener registered for a dialog; reports from the engine come back through the EngineView
 * methods, which queue their work to the window's thread. A timer moves the clock each second and
 * asks a running server for fresh figures while the window is visible. Closing and minimising lead
 * to the tray where there is one, and the real end goes through endProgram(), whose m_ending flag
 * lets closeEvent() accept.
 */
#include "admin/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "admin/admin_texts.h"
#include "admin/glyphs.h"
#include "admin/prompter.h"
#include "admin/qt_text.h"
#include "base/date_time.h"
#include "net/server.h"

namespace admin {
namespace {

// Size of the area below the menu bar, in pixels; the constructor adds the bar's height for the
// whole window.
constexpr int kClientWidth = 596;
constexpr int kClientHeight = 378;

// The switch has no default, so a compiler can warn when a new kind lacks a case. A value outside
// the three falls through to Plain.
BoxKind boxKindOf(base::MessageKind kind) {
    switch (kind) {
    case base::MessageKind::Information: return BoxKind::Information;
    case base::MessageKind::Warning: return BoxKind::Warning;
    case base::MessageKind::Error: return BoxKind::Error;
    }
    return BoxKind::Plain;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The label starts empty and gets its text later through setLabel(); the minimum width holds its
// column open until then.
QLabel* figureLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumWidth(150);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

}  // namespace

// The order matters: makeToolBar() and makeMenus() record the controls that open dialogs, and the
// loop at the end switches them off. The prompter is held by reference and must outlive the
// window.
TmainForm::TmainForm(Prompter& prompter, TrayProbe trayAvailable, QWidget* parent)
    : QMainWindow(parent), m_prompter(prompter), m_trayAvailable(std::move(trayAvailable)) {
    setObjectName(QStringLiteral("mainForm"));
    setWindowTitle(texts::kCaption);
    setWindowIcon(appIcon());
    // Fixed single border with a minimise box, as a console that is not resized.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(4, 2, 4, 4);
    column->setSpacing(2);
    column->addWidget(makeToolBar());
    column->addWidget(makeStatusArea(), 1);
    central->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(central);
    makeMenus();
    // Comes after makeMenus(), because the bar's height depends on its entries. A bar 22 pixels
    // high would give 378 + 22 = 400.
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

    // Created but not shown; the icon appears with the first hideToTray() and then stays, even
    // when the window is back.
    m_tray = new QSystemTrayIcon(appIcon(), this);
    m_tray->setObjectName(QStringLiteral("TrayIcon"));
    m_tray->setToolTip(texts::kTrayTip);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TmainForm::onTrayActivated);

    m_clockTimer = new QTimer(this);
    m_clockTimer->setInterval(1000);
    connect(m_clockTimer, &QTimer::timeout, this, &TmainForm::tick);
    m_clockTimer->start();

    // An empty opener disables every control recorded for that dialog until setDialog() brings a
    // real one. Both arrays have six places, one for each Dialog value, and the value is the
    // index, so a new dialog needs both to grow.
    for (int d = 0; d < static_cast<int>(m_openers.size()); ++d) setDialog(static_cast<Dialog>(d), {});
}

TmainForm::~TmainForm() {
    // The tray icon goes with the program.
    m_tray->hide();
}

// Keeps only the address, so the server must live as long as the window uses it. Before this call
// m_server is null: the start and stop buttons do nothing and askToExit() counts nobody online.
void TmainForm::attach(net::Server& server) { m_server = &server; }

// The glyph arrives as an int and is cast back here, so callers must pass the number of a Glyph
// value. The button has no parent yet; the layout in makeToolBar() gives it one.
QToolButton* TmainForm::toolButton(const char* name, const QString& caption, int glyph) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setIcon(toolIcon(static_cast<Glyph>(glyph)));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setMinimumWidth(62);
    return button;
}

QWidget* TmainForm::makeToolBar() {
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("ToolGroup"));
    bar->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(1);

    m_start = toolButton("BStart", QStringLiteral("启动服务"), static_cast<int>(Glyph::Start));
    m_stop = toolButton("BStop", QStringLiteral("关闭服务"), static_cast<int>(Glyph::Stop));
    auto* settings = toolButton("SpeedButton2", QStringLiteral("系统设置"), static_cast<int>(Glyph::Settings));
    auto* channels = toolButton("SpeedButton3", QStringLiteral("频道管理"), static_cast<int>(Glyph::Channels));
    auto* users = toolButton("SpeedButton4", QStringLiteral("用户管理"), static_cast<int>(Glyph::Users));
    auto* operators = toolButton("SpeedButton5", QStringLiteral("管理员"), static_cast<int>(Glyph::Operators));
    auto* about = toolButton("SpeedButton6", QStringLiteral("关于我们"), static_cast<int>(Glyph::About));
    auto* hide = toolButton("SpeedButton8", QStringLiteral("隐藏"), static_cast<int>(Glyph::Hide));
    auto* exit = toolButton("SpeedButton7", QStringLiteral("退出系统"), static_cast<int>(Glyph::Exit));
    for (QToolButton* b : {m_start, m_stop, settings, channels, users, operators, about, hide, exit}) row->addWidget(b);
    row->addStretch(1);

    // m_server is tested at the click, not when connecting, because attach() can only run after
    // the constructor has finished.
    connect(m_start, &QToolButton::clicked, this, [this] {
        if (m_server) m_server->startButton();
    });
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (m_server) m_server->stopButton();
    });
    connect(settings, &QToolButton::clicked, this, [this] { openDialog(Dialog::ServerSettings, 0); });
    connect(channels, &QToolButton::clicked, this, [this] { openDialog(Dialog::Channels, 0); });
    connect(users, &QToolButton::clicked, this, [this] { openDialog(Dialog::Users, 0); });
    connect(operators, &QToolButton::clicked, this, [this] { openDialog(Dialog::Operators, 0); });
    connect(about, &QToolButton::clicked, this, [this] { openDialog(Dialog::About, 0); });
    connect(hide, &QToolButton::clicked, this, &TmainForm::hideToTray);
    // This button asks first; the exit menu item calls endProgram() directly.
    connect(exit, &QToolButton::clicked, this, [this] {
        if (askToExit()) endProgram();
    });

    // Recorded so that setDialog() can switch a tool button together with the menu items for the
    // same dialog. Start, stop, hide and exit open no dialog and so are not listed.
    m_openerControls[static_cast<int>(Dialog::ServerSettings)].push_back(settings);
    m_openerControls[static_cast<int>(Dialog::Channels)].push_back(channels);
    m_openerControls[static_cast<int>(Dialog::Users)].push_back(users);
    m_openerControls[static_cast<int>(Dialog::Operators)].push_back(operators);
    m_openerControls[static_cast<int>(Dialog::About)].push_back(about);
    return bar;
}

QGroupBox* TmainForm::makeStatusArea() {
    m_status = new QGroupBox;
    m_status->setObjectName(QStringLiteral("GroupBox1"));
    // Lets eventFilter() see mouse releases on the box and refresh the figures, without a subclass
    // of QGroupBox.
    m_status->installEventFilter(this);
    auto* column = new QVBoxLayout(m_status);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(m_status);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(appPicture(64));
    picture->setFixedSize(64, 64);
    top->addWidget(picture, 0, Qt::AlignTop);

    auto* right = new QVBoxLayout;
    // A fixed text stands here until tick() first runs, one second after the timer starts.
    m_clock = new QLabel(texts::kClockBeforeTick, m_status);
    m_clock->setObjectName(QStringLiteral("LblTime"));
    right->addWidget(m_clock);

    auto* panel = new QGroupBox(texts::kCaption, m_status);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    m_runTime = figureLabel("LblRunTime", panel);
    m_startTime = figureLabel("lblStartTime", panel);
    m_online = figureLabel("LblOnlineCount", panel);
    m_rooms = figureLabel("LblChannelCount", panel);
    grid->addWidget(captionLabel(QStringLiteral("运行时间："), panel), 0, 0);
    grid->addWidget(m_runTime, 0, 1);
    grid->addWidget(captionLabel(QStringLiteral("启动时间："), panel), 0, 2);
    grid->addWidget(m_startTime, 0, 3);
    grid->addWidget(captionLabel(QStringLiteral("在线人数："), panel), 1, 0);
    grid->addWidget(m_online, 1, 1);
    grid->addWidget(captionLabel(QStringLiteral("房间个数："), panel), 1, 2);
    grid->addWidget(m_rooms, 1, 3);
    // The caption columns have no stretch and keep to their text. Spare width goes to the figures,
    // with column 3 weighted twice as much as column 1.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 2);
    right->addWidget(panel);
    top->addLayout(right, 1);
    column->addLayout(top);

    m_info = new QPlainTextEdit(m_status);
    m_info->setObjectName(QStringLiteral("MemoSysInfo"));
    m_info->setReadOnly(true);
    m_info->setFrameShape(QFrame::NoFrame);
    QPalette tip = m_info->palette();
    // Background and text are taken as a pair from the tooltip colours, so they keep the contrast
    // the desktop theme gives them.
    tip.setColor(QPalette::Base, tip.color(QPalette::ToolTipBase));
    tip.setColor(QPalette::Text, tip.color(QPalette::ToolTipText));
    m_info->setPalette(tip);
    column->addWidget(m_info, 1);

    auto* banner = new QLabel(texts::kBanner + texts::kDemoAddress, m_status);
    banner->setObjectName(QStringLiteral("LblBanner"));
    column->addWidget(banner);
    return m_status;
}

void TmainForm::makeMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    // The slot is a generic parameter because the lambda from opener() and the one for exit have
    // different types.
    auto add = [this](QMenu* menu, const char* name, const QString& text, auto slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // The inner lambda runs long after this function has returned, so dialog and page are captured
    // by value.
    auto opener = [this](Dialog dialog, int page) { return [this, dialog, page] { openDialog(dialog, page); }; };
    // One dialog can have several controls: Channels ends up with its tool button and two menu
    // items, and setDialog() switches all three.
    auto note = [this](Dialog dialog, QAction* action) { m_openerControls[static_cast<int>(dialog)].push_back(action); };

    QMenu* system = bar->addMenu(QStringLiteral("系统配置(&Y)"));
    note(Dialog::ServerSettings, add(system, "N2", QStringLiteral("服务器配置(&S)"), opener(Dialog::ServerSettings, 0)));
    note(Dialog::LogSettings, add(system, "menuUserlog", QStringLiteral("日志设置(&L)"), opener(Dialog::LogSettings, 0)));
    system->addSeparator();
    // Not passed to note(), so no missing dialog can disable it.
    QAction* exit = add(system, "E1", QStringLiteral("退出系统(&E)"), [this] { endProgram(); });
    exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    // With the application context the shortcut also works while another window of the program is
    // active.
    exit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* channels = bar->addMenu(QStringLiteral("频道状态(&S)"));
    note(Dialog::Channels, add(channels, "C1", QStringLiteral("频道列表(&C)"), opener(Dialog::Channels, 0)));
    // The list and add entries share one opener and differ only in the page, 0 or 1.
    note(Dialog::Channels, add(channels, "I1", QStringLiteral("增加频道(&I)"), opener(Dialog::Channels, 1)));
    QMenu* users = bar->addMenu(QStringLiteral("用户管理(&U)"));
    note(Dialog::Users, add(users, "L1", QStringLiteral("用户列表(&L)"), opener(Dialog::Users, 0)));
    note(Dialog::Users, add(users, "A1", QStringLiteral("增加用户 (&A)"), opener(Dialog::Users, 1)));
    QMenu* operators = bar->addMenu(QStringLiteral("管理员设置(&A)"));
    note(Dialog::Operators, add(operators, "C2", QStringLiteral("当前管理员(&C)"), opener(Dialog::Operators, 0)));
    note(Dialog::Operators, add(operators, "A2", QStringLiteral("增加管理员(&A)"), opener(Dialog::Operators, 1)));
    QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
    note(Dialog::About, add(help, "A3", QStringLiteral("关于(&A)"), opener(Dialog::About, 0)));
}

// May be called again at any time: a new opener replaces the old one, and an empty one disables
// the controls. Only controls already recorded are touched, so the menus and the tool bar must
// exist first.
void TmainForm::setDialog(Dialog dialog, DialogOpener open) {
    const auto index = static_cast<std::size_t>(dialog);
    m_openers[index] = std::move(open);
    for (QObject* control : m_openerControls[index]) {
        // Tool buttons are widgets and menu entries are actions, with no common base that has
        // setEnabled(). The cast that does not fit gives null and is skipped.
        if (auto* widget = qobject_cast<QWidget*>(control)) widget->setEnabled(bool(m_openers[index]));
        if (auto* action = qobject_cast<QAction*>(control)) action->setEnabled(bool(m_openers[index]));
    }
}

void TmainForm::openDialog(Dialog dialog, int page) {
    const DialogOpener& open = m_openers[static_cast<std::size_t>(dialog)];
    // Calling an empty std::function would throw std::bad_function_call.
    if (open) open(page);
}

// --- the engine's view ------------------------------------------------------------

void TmainForm::messageBox(base::MessageKind kind, const std::string& text) {
    // The text is converted now, in the caller's thread, because the reference may be dead when
    // the queued lambda runs. Queuing also lets the caller go on without waiting for the box to be
    // answered.
    QMetaObject::invokeMethod(this, [this, kind, shown = fromGbk(text)] {
        // While the window is hidden the box gets no parent and stands on its own.
        m_prompter.inform(isVisible() ? this : nullptr, boxKindOf(kind), shown);
    }, Qt::QueuedConnection);
}

void TmainForm::addInfoLine(const std::string& text) {
    QMetaObject::invokeMethod(this, [this, line = fromGbk(text)] {
        m_info->appendPlainText(line);
        m_info->verticalScrollBar()->setValue(m_info->verticalScrollBar()->maximum());
    }, Qt::QueuedConnection);
}

void TmainForm::clearInfo() {
    // Queued like the info lines. Calls from one thread run in the order they were made, so a line
    // added after a clear is not wiped by it.
    QMetaObject::invokeMethod(this, [this] { m_info->clear(); }, Qt::QueuedConnection);
}

void TmainForm::setRunning(bool running) {
    // After this exactly one of the two buttons is enabled.
    QMetaObject::invokeMethod(this, [this, running] {
        m_stop->setEnabled(running);
        m_start->setEnabled(!running);
    }, Qt::QueuedConnection);
}

void TmainForm::setLabel(engine::StatusLabel label, const std::string& text) {
    // Only a pointer is chosen in the caller's thread; the label itself is touched later, in the
    // window's thread.
    QLabel* target = nullptr;
    switch (label) {
    case engine::StatusLabel::StartTime: target = m_startTime; break;
    case engine::StatusLabel::Online: target = m_online; break;
    case engine::StatusLabel::Rooms: target = m_rooms; break;
    case engine::StatusLabel::RunTime: target = m_runTime; break;
    }
    // The lambda uses target without a test, so every StatusLabel value needs its case above.
    QMetaObject::invokeMethod(this, [target, shown = fromGbk(text)] { target->setText(shown); }, Qt::QueuedConnection);
}

void TmainForm::requestQuit() {
    // No question is asked here, and the engine's call returns before the ending starts.
    QMetaObject::invokeMethod(this, [this] { endProgram(); }, Qt::QueuedConnection);
}

// --- hiding, showing, ending -----------------------------------------------------------

void TmainForm::hideToTray() {
    if (!m_trayAvailable()) {
        // Without a notification area a hidden window could never come back.
        showMinimized();
        return;
    }
    m_tray->show();  // a second show while it is there does nothing
    // The icon is shown before the window goes, so there is always a way back.
    hide();
    // The first time only: a window that vanishes looks like a program that ended.
    if (m_trayHints == 0) {
        // The counter lives as long as the window, so later hides stay silent. The 8000
        // milliseconds are a hint that the desktop may ignore.
        ++m_trayHints;
        m_tray->showMessage(texts::kCaption, texts::kTrayMessage, QSystemTrayIcon::Information, 8000);
    }
}

void TmainForm::showFromTray() {
    // showNormal() also clears a minimised state, such as hideToTray() leaves when there is no
    // tray.
    showNormal();
    raise();
    activateWindow();
}

void TmainForm::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    // No context menu is set on the icon here, so a right click (Context) brings the window back
    // just as a plain click (Trigger) does.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) showFromTray();
}

bool TmainForm::askToExit() {
    // A missing server counts as 0 and gives the plain question; a single user online already
    // gives kExitWithChatters.
    const int online = m_server ? m_server->rooms().OnlineCount() : 0;
    return m_prompter.confirm(this, online < 1 ? texts::kExitQuestion : texts::kExitWithChatters);
}

void TmainForm::endProgram() {
    // Set before the signal, because a slot that closes the window would otherwise meet
    // closeEvent() still refusing.
    m_ending = true;
    emit quitRequested();
}

void TmainForm::closeEvent(QCloseEvent* event) {
    if (m_ending) {
        event->accept();
        return;
    }
    // Refused first, whatever follows. With a tray the window only hides and nobody is asked;
    // without one, a No leaves everything as it was, and a Yes ends the program through the
    // signal.
    event->ignore();
    if (m_trayAvailable()) {
        hideToTray();
    } else if (askToExit()) {
        endProgram();
    }
}

void TmainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Without a tray a minimised window stays an ordinary one. This also stops the showMinimized()
    // in hideToTray() from leading back here into another hide.
    if (event->type() != QEvent::WindowStateChange || !m_trayAvailable()) return;
    if (windowState() & Qt::WindowMinimized) {
        // Leave the state change first; hiding inside it confuses some window managers.
        QTimer::singleShot(0, this, [this] {
            // Only the minimised bit is removed; other state bits stay. The state change this
            // causes arrives here again without that bit and goes no further.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hideToTray();
        });
    }
}

bool TmainForm::eventFilter(QObject* watched, QEvent* event) {
    // Unlike tick(), a click refreshes whether or not the server is running. The event is passed
    // on, not consumed.
    if (watched == m_status && event->type() == QEvent::MouseButtonRelease && m_server) m_server->refreshStatus();
    return QMainWindow::eventFilter(watched, event);
}

void TmainForm::tick() {
    // The clock moves on even while the window is hidden; only the figures depend on visibility.
    m_clock->setText(fromGbk(base::formatDateTime(base::now())));
    // The figures follow the server while someone can see them; a stopped server keeps
    // what its stop wrote.
    if (isVisible() && m_server && m_server->rooms().isRunning()) m_server->refreshStatus();
}

}  // namespace admin
