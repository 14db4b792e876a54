/*
 * Edits the server's stored settings in a dialog of two pages: one for the config record, one for
 * the text that connects to a database server. load() reads the record into m_cfg and fills the
 * first page from it; BtnOkClick gathers the widgets into a FirstTab, has applyFirstTab check it
 * against m_cfg, and writes the result. The second page bypasses m_cfg and works on "linkString"
 * in m_settings directly. The record is reloaded by showPage, on return from another window of the
 * program and after a refusal, so unsaved typing on the first page lasts only until then.
 */
#include "admin/server_set_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/admin_texts.h"
#include "admin/form_parts.h"
#include "admin/link_form.h"
#include "admin/prompter.h"
#include "admin/qt_text.h"
#include "admin/server_settings.h"

namespace admin {
namespace {

// The box has no parent yet; the layout it is added to hands it over to the surrounding group box,
// which then owns it. The m_ pointers only refer to it.
QLineEdit* edit(const char* name, const QString& text, const QString& hint) {
    auto* box = named(new QLineEdit(text), name);
    box->setToolTip(hint);
    return box;
}

QCheckBox* check(const char* name, const QString& text) {
    auto* box = named(new QCheckBox(text), name);
    // A starting state only: TabSheet1Enter sets the stored value once the record is loaded.
    box->setChecked(true);
    return box;
}

}  // namespace

// Nothing is read from the store here. The boxes hold built-in starting values until showPage or a
// window activation calls load().
TServerSetForm::TServerSetForm(store::SettingsStore settings, engine::EngineView& view, Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_settings(std::move(settings)), m_view(view), m_prompter(prompter) {
    setObjectName(QStringLiteral("ServerSetForm"));
    setWindowTitle(QStringLiteral("服务器配置"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    m_pages = named(new QTabWidget(this), "PageControl1");
    m_pages->addTab(makeServerTab(), QStringLiteral("服务器参数配置"));
    m_pages->addTab(makeLinkTab(), QStringLiteral("SQL服务器设置"));
    column->addWidget(m_pages);
    // Connected after both pages are in: adding the first page already changes the current index,
    // and a handler run at that point would fill the boxes from an m_cfg that has not been read.
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0) TabSheet1Enter();
        else TabSheet2Enter();
    });
}

QWidget* TServerSetForm::makeServerTab() {
    auto* tab = named(new QWidget, "TabSheet1");
    auto* grid = new QGridLayout(tab);

    auto* ports = new QGroupBox(QStringLiteral("端口设定"));
    auto* portForm = new QFormLayout(ports);
    m_lsnPort = edit("EdtLsnPort", QStringLiteral("80"), texts::kPortHint);
    m_sndPort = edit("Edit1", QStringLiteral("8010"), texts::kPortHint);
    portForm->addRow(QStringLiteral("侦听端口："), m_lsnPort);
    portForm->addRow(QStringLiteral("发送端口："), m_sndPort);
    grid->addWidget(ports, 0, 0);

    auto* system = new QGroupBox(QStringLiteral("系统设定"));
    auto* systemForm = new QFormLayout(system);
    m_guestName = named(new QLineEdit(texts::kGuestName), "EdtGuestname");
    systemForm->addRow(QStringLiteral("过客名称："), m_guestName);
    auto* switches = new QVBoxLayout;
    m_autoStart = check("CheckBox1", QStringLiteral("自动启动服务器"));
    m_minimizeToTray = check("CheckBox2", QStringLiteral("最小化时到任务栏"));
    switches->addWidget(m_autoStart);
    switches->addWidget(m_minimizeToTray);
    systemForm->addRow(QStringLiteral("系统设置："), switches);
    grid->addWidget(system, 0, 1);

    auto* rooms = new QGroupBox(QStringLiteral("房间个数设定"));
    auto* roomsColumn = new QVBoxLayout(rooms);
    auto* maxRow = new QFormLayout;
    m_maxChannels = edit("edtmaxchannel", QStringLiteral("5"), texts::kPortHint);
    maxRow->addRow(QStringLiteral("最大房间数目："), m_maxChannels);
    roomsColumn->addLayout(maxRow);
    m_createChannel = check("CreateChannel", QStringLiteral("是否容许用户自建房间"));
    m_createSysOp = check("CreateSysOp", QStringLiteral("是否容许在线创建系统管理员"));
    roomsColumn->addWidget(m_createChannel);
    roomsColumn->addWidget(m_createSysOp);
    grid->addWidget(rooms, 1, 0);

    auto* database = new QGroupBox(QStringLiteral("数据库选择"));
    auto* databaseColumn = new QVBoxLayout(database);
    m_access = named(new QRadioButton(QStringLiteral("Access数据库")), "RadioButton1");
    m_databaseServer = named(new QRadioButton(QStringLiteral("SQL Server")), "RadioButton2");
    m_access->setToolTip(QStringLiteral("程序目录中的数据库文件 orlu.asa"));
    m_databaseServer->setToolTip(QStringLiteral("“SQL服务器设置”页保存的连接字符串（SQL Server 或 PostgreSQL）"));
    // Both radio buttons get the group box as parent, and Qt keeps only one of such siblings
    // checked. That is why BtnOkClick can read m_access alone.
    m_access->setChecked(true);
    databaseColumn->addWidget(m_access);
    databaseColumn->addWidget(m_databaseServer);
    databaseColumn->addStretch(1);
    grid->addWidget(database, 1, 1);

    auto* ok = pushButton("BtnOk", QStringLiteral("确定(&O)"));
    auto* cancel = pushButton("BtnCancel", QStringLiteral("取消(&C)"));
    auto* buttons = buttonRow({ok, cancel});
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, &TServerSetForm::BtnOkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    return tab;
}

QWidget* TServerSetForm::makeLinkTab() {
    auto* tab = named(new QWidget, "TabSheet2");
    auto* column = new QVBoxLayout(tab);
    auto* group = new QGroupBox(QStringLiteral("连接参数"));
    auto* form = new QFormLayout(group);

    auto* kinds = new QHBoxLayout;
    m_sqlServer = named(new QRadioButton(QStringLiteral("SQL Server")), "RadioSqlServer");
    m_postgresql = named(new QRadioButton(QStringLiteral("PostgreSQL")), "RadioPostgresql");
    m_sqlServer->setChecked(true);
    kinds->addWidget(m_sqlServer);
    kinds->addWidget(m_postgresql);
    kinds->addStretch(1);
    form->addRow(QStringLiteral("服务器类型："), kinds);

    m_address = edit("EdtIp", QStringLiteral("127.0.0.1"), QStringLiteral("通常为服务器的IP地址"));
    m_port = edit("EdtPort", QString(), QStringLiteral("PostgreSQL的端口，空为5432"));
    m_user = edit("EdtUid", QString(), QStringLiteral("用于连接的用户名称"));
    m_password = edit("EdtPwd", QString(), QStringLiteral("用于连接的用户密码"));
    m_password->setEchoMode(QLineEdit::Password);
    m_database = edit("EdtDbName", QString(), QStringLiteral("连接的数据库，默认为ACCESS的chatserver"));
    form->addRow(QStringLiteral("服务器地址"), m_address);
    form->addRow(QStringLiteral("端口"), m_port);
    form->addRow(QStringLiteral("用户名称"), m_user);
    form->addRow(QStringLiteral("登陆密码"), m_password);
    form->addRow(QStringLiteral("默认数据库名称"), m_database);
    column->addWidget(group);
    // The port counts only for PostgreSQL. toggled is sent only on a change, so the direct call
    // below sets the starting state: SQL Server checked, port box disabled.
    auto portShown = [this] { m_port->setEnabled(m_postgresql->isChecked()); };
    connect(m_postgresql, &QRadioButton::toggled, this, portShown);
    portShown();

    column->addWidget(new QLabel(QStringLiteral("目前连接字符串:")));
    m_linkMemo = named(new QPlainTextEdit, "Memo1");
    // Display only: Button1Click builds the text from the boxes above, not from this memo, which
    // holds the masked form.
    m_linkMemo->setReadOnly(true);
    m_linkMemo->setMaximumHeight(64);
    column->addWidget(m_linkMemo);

    auto* save = pushButton("Button1", QStringLiteral("保存[&S]"));
    auto* cancel = pushButton("Button2", QStringLiteral("取消[&C]"));
    auto* buttons = buttonRow({save, cancel});
    column->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &TServerSetForm::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    return tab;
}

void TServerSetForm::showPage(int page) {
    show();
    raise();
    activateWindow();
    m_pages->setCurrentIndex(page);
    load();
    // setCurrentIndex sends currentChanged only when the page differs, and load() fills just the
    // first page. If the second page was already in front, nothing else would refresh it.
    if (page == 1) TabSheet2Enter();
}

bool TServerSetForm::event(QEvent* event) {
    // The record is read again whenever the dialog comes back from another window of the
    // program (one of its boxes, another dialog), not when the desktop switches programs.
    if (event->type() == QEvent::WindowActivate && m_reloadOnActivate) load();
    // When this dialog loses the focus, an active window still reported means that another window
    // of this program took it. Null means another program did, and the next activation then leaves
    // the typed values alone.
    if (event->type() == QEvent::WindowDeactivate) m_reloadOnActivate = QApplication::activeWindow() != nullptr;
    return QDialog::event(event);
}

// Replaces m_cfg whole, which makes it the basis for both the first page and the next
// applyFirstTab. The second page is not refreshed.
void TServerSetForm::load() {
    m_cfg = store::ReadConfig(m_settings, engine::noticesOn(m_view));
    TabSheet1Enter();
}

// Fills the page from m_cfg alone: unsaved typing is dropped, but a change in the store shows up
// only after load(). Switching back to this page therefore does not read the store.
void TServerSetForm::TabSheet1Enter() {
    const FirstTab tab = firstTabOf(m_cfg);
    m_lsnPort->setText(fromGbk(tab.lsnPort));
    m_sndPort->setText(fromGbk(tab.sndPort));
    m_guestName->setText(fromGbk(tab.guestName));
    m_autoStart->setChecked(tab.autoStart);
    m_minimizeToTray->setChecked(tab.minimizeToTray);
    m_createChannel->setChecked(tab.allowCreateChannel);
    m_createSysOp->setChecked(tab.allowCreateSysOp);
    m_maxChannels->setText(fromGbk(tab.maxChannels));
    (tab.useAccess ? m_access : m_databaseServer)->setChecked(true);
}

void TServerSetForm::TabSheet2Enter() {
    const std::string stored = store::ReadRegString(m_settings, "linkString");
    m_linkMemo->setPlainText(QString::fromStdString(maskPassword(stored)));
    if (stored.empty()) return;
    const LinkForm form = linkFormOf(stored);
    (form.kind == ServerKind::Postgresql ? m_postgresql : m_sqlServer)->setChecked(true);
    // The connection text stays UTF-8 between store and boxes in both directions, unlike the GBK
    // texts of the first page. Converting on one side only would garble names outside ASCII.
    m_address->setText(QString::fromStdString(form.address));
    m_port->setText(QString::fromStdString(form.port));
    m_user->setText(QString::fromStdString(form.user));
    m_database->setText(QString::fromStdString(form.database));
    // The stored password is not put back. Button1Click takes the password from this box only, so
    // it has to be typed again to be part of the next saved text.
    m_password->clear();
}

// The reload is called outright because a Prompter that opens no real box causes no window
// activation. A refused port "80x" thus gives way to the stored port, while the entries of the
// second page stay.
void TServerSetForm::say(BoxKind kind, const QString& text) {
    m_prompter.inform(this, kind, text);
    load();
}

void TServerSetForm::BtnOkClick() {
    FirstTab tab;
    tab.lsnPort = toGbk(m_lsnPort->text());
    tab.sndPort = toGbk(m_sndPort->text());
    tab.maxChannels = toGbk(m_maxChannels->text());
    tab.guestName = toGbk(m_guestName->text());
    tab.autoStart = m_autoStart->isChecked();
    tab.minimizeToTray = m_minimizeToTray->isChecked();
    tab.allowCreateChannel = m_createChannel->isChecked();
    tab.allowCreateSysOp = m_createSysOp->isChecked();
    tab.useAccess = m_access->isChecked();

    // m_cfg is the basis, so fields without a widget on this page keep their stored values in
    // result.cfg. On an error result.cfg is just a default record, so both error cases must return
    // before the write.
    const FirstTabResult result = applyFirstTab(tab, m_cfg, toGbk(texts::kGuestName));
    switch (result.error) {
    case FirstTabError::NotANumber: say(BoxKind::Error, texts::kNotANumber); return;
    case FirstTabError::TooManyRooms:
        // The text is put together before say() reloads m_cfg, so it names the limit that was
        // compared: with 5 stored, 6 is refused and the box says 5.
        say(BoxKind::Error,
            texts::kTooManyRooms + QString::number(m_cfg.MaxChannels) + texts::kTooManyRoomsEnd);
        m_maxChannels->setText(QString::number(m_cfg.MaxChannels));
        return;
    case FirstTabError::None: break;
    }
    if (!store::WriteConfig(m_settings, result.cfg)) {
        say(BoxKind::Error, texts::kStoreFailed);
        return;
    }
    // The working copy follows only a write that succeeded; after a failed one, say() has read the
    // store again instead.
    m_cfg = result.cfg;
    m_prompter.inform(this, BoxKind::Information, texts::kConfigSaved);
    // Sent after the write and before close(), so directly connected receivers find the new record
    // stored and the dialog still open.
    emit settingsSaved();
    close();
}

void TServerSetForm::Button1Click() {
    LinkForm form;
    form.kind = m_postgresql->isChecked() ? ServerKind::Postgresql : ServerKind::SqlServer;
    form.address = m_address->text().toStdString();
    // Choosing SQL Server disables the port box but leaves its text there, so the kind decides
    // here whether it is used. For PostgreSQL " 5433 " becomes "5433".
    form.port = form.kind == ServerKind::Postgresql ? m_port->text().trimmed().toStdString() : std::string();
    form.user = m_user->text().toStdString();
    form.password = m_password->text().toStdString();
    form.database = m_database->text().toStdString();
    if (!isComplete(form)) {
        say(BoxKind::Plain, texts::kLinkFieldsRequired);
        return;
    }
    if (!isPortText(form.port)) {
        say(BoxKind::Error, texts::kPortNotANumber);
        m_port->setFocus();
        return;
    }
    const std::string text = buildLinkString(form);
    // Only the memo gets the masked form. The store must get text itself, or the password would be
    // missing from the connection.
    m_linkMemo->setPlainText(QString::fromStdString(maskPassword(text)));
    if (!store::WriteRegString(m_settings, "linkString", text)) {
        say(BoxKind::Plain, texts::kStoreFailed);
        return;
    }
    // settingsSaved is not sent here; in this dialog it follows only a write of the config record.
    m_prompter.inform(this, BoxKind::Plain, texts::kLinkSaved);
    close();
}

}  // namespace admin
