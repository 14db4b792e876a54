/*
 * Builds the two tabs of the room dialog and carries their buttons through to the database.
 * Picking a row reads that room from store::AdminOps into the fields; a button checks the fields,
 * converts them to GBK, calls AdminOps, and then either shows the refusal or reloads the list and
 * clears the fields. FormActivate has to run before a change or an addition, because both take
 * their user limit from the m_cfg it reads. The permission boxes are tied to
 * base::kShownPermissions by index alone, wherever they are built, filled or read.
 */
#include "admin/channel_set_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <string_view>

#include "admin/qt_text.h"

namespace admin {
namespace {

// A string_view need not end in a zero byte, so the length is passed along.
QString utf8Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QCheckBox* check(std::string_view name, std::string_view text) {
    auto* box = new QCheckBox(utf8Text(text));
    box->setObjectName(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    box->setChecked(true);
    return box;
}

// Tab moves on to the next field instead of typing a tab into the text. The fixed height sets both
// the minimum and the maximum, which the add tab has to undo for its own box.
QPlainTextEdit* memo(const char* name) {
    auto* box = named(new QPlainTextEdit, name);
    box->setTabChangesFocus(true);
    box->setFixedHeight(54);
    return box;
}

}  // namespace

// The view is kept as a reference and must outlive the dialog. The tabs are built in the body,
// once the members have their initial values: made any earlier, the widget pointers stored by
// makeListTab and makeAddTab would be overwritten by the nullptr defaults.
TChannelSetForm::TChannelSetForm(store::AdminOps& ops, store::SettingsStore settings, engine::EngineView& view,
                                 Prompter& prompter, QWidget* parent)
    : ListDialog(ops, prompter, "ChannelSetForm", QStringLiteral("频道信息设置"), parent),
      m_settings(std::move(settings)),
      m_view(view) {
    addTabs(makeListTab(), QStringLiteral("频道列表"), makeAddTab(), QStringLiteral("增加频道"));
}

QWidget* TChannelSetForm::makeListTab() {
    const auto [tab, row] = listTab("ChannelList");

    auto* info = new QGroupBox(QStringLiteral("频道信息："));
    auto* infoColumn = new QVBoxLayout(info);
    auto* form = new QFormLayout;
    m_name = named(new QLineEdit, "EdtChannelName");
    m_owner = named(new QLineEdit, "Edit1");
    m_operators = named(new QLineEdit, "EdtChannelOp");
    m_topic = memo("MmChannelTipic");
    // The 250 lasts only until TabSheet1Enter clears the box; after that the figure comes from the
    // picked room.
    m_maxUsers = named(new QLineEdit(QStringLiteral("250")), "edtmaxuser");
    m_maxUsers->setToolTip(QStringLiteral("[达到房间最大人数后，此房间就禁止用户进入]"));
    form->addRow(QStringLiteral("频道名："), m_name);
    form->addRow(QStringLiteral("创建人："), m_owner);
    form->addRow(QStringLiteral("管理员："), m_operators);
    form->addRow(QStringLiteral("频道主题："), m_topic);
    form->addRow(QStringLiteral("房间最大人数："), m_maxUsers);
    infoColumn->addLayout(form);
    auto* edit = pushButton("BtnCurEdit", QStringLiteral("更改(&E)"));
    auto* remove = pushButton("BtnCurCancel", QStringLiteral("删除(&D)"));
    auto* buttons = buttonRow({edit, remove});
    infoColumn->addLayout(buttons);

    auto* rights = new QGroupBox(QStringLiteral("频道权限设置"));
    auto* grid = new QGridLayout(rights);
    grid->addWidget(new QLabel(QStringLiteral("用户权限：")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("管理员权限：")), 0, 1);
    // The table holds pointers to the permissions, and box i stands for entry i. The loops that
    // load and save the flags count on this same order.
    for (std::size_t i = 0; i < m_checks.size(); ++i) {
        const base::RoomPermission& p = *base::kShownPermissions[i];
        m_checks[i] = check(p.widgetName, p.label);
        if (!p.hint.empty()) m_checks[i]->setToolTip(utf8Text(p.hint));
        // The row comes from the table, the column from the group: chatters on the left,
        // everything else on the right. The headings occupy row 0 and the apply button row 5 of
        // the right column, so an entry placed there would share their cell.
        grid->addWidget(m_checks[i], p.row, p.group == base::PermissionGroup::Chatters ? 0 : 1);
    }
    auto* apply = pushButton("Button1", QStringLiteral("更改设置(&S)"));
    grid->addWidget(apply, 5, 1, Qt::AlignRight);
    infoColumn->addWidget(rights);
    row->addWidget(info, 1);

    connect(edit, &QPushButton::clicked, this, &TChannelSetForm::BtnCurEditClick);
    connect(remove, &QPushButton::clicked, this, &TChannelSetForm::BtnCurCancelClick);
    connect(apply, &QPushButton::clicked, this, &TChannelSetForm::Button1Click);
    return tab;
}

QWidget* TChannelSetForm::makeAddTab() {
    auto* tab = named(new QWidget, "TabSheet2");
    auto* column = new QVBoxLayout(tab);
    auto* info = new QGroupBox(QStringLiteral("频道信息："));
    auto* form = new QFormLayout(info);
    m_newName = named(new QLineEdit, "Edit2");
    m_newOps = named(new QLineEdit, "Edit4");
    m_newTopic = memo("Memo1");
    // The add tab shares the list tab's height: the topic takes what would stand empty.
    m_newTopic->setMinimumHeight(54);
    // Lifts the maximum that memo() fixed at 54; without this the expanding size policy below
    // could not make the box any taller.
    m_newTopic->setMaximumHeight(QWIDGETSIZE_MAX);
    m_newTopic->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* opsRow = new QHBoxLayout;
    opsRow->addWidget(m_newOps, 1);
    opsRow->addWidget(new QLabel(QStringLiteral("(多个管理员之间用  |  号分隔开)")));
    form->addRow(QStringLiteral("频道名称："), m_newName);
    form->addRow(QStringLiteral("管理员："), opsRow);
    form->addRow(QStringLiteral("频道主题："), m_newTopic);
    addButtons(form, "Button2", QStringLiteral("取消(&R)"), [this] { Button2Click(); });
    column->addWidget(info, 1);
    auto* note = new QLabel(QStringLiteral("关于管理权限的问题，请到修改界面设置，功能权限全部默认为容许"));
    note->setWordWrap(true);
    column->addWidget(note);
    return tab;
}

// The record is read first, and on a first run that may send messages to m_view. The limit is then
// kept in m_cfg until the next activation; reloading the list alone does not refresh it.
void TChannelSetForm::FormActivate() {
    m_cfg = store::ReadConfig(m_settings, engine::noticesOn(m_view));
    TabSheet1Enter();
}

// Leaves the tab as if no room had been picked: fresh names, empty fields, every box unticked.
// Callers that still need a field's text must copy it first.
void TChannelSetForm::TabSheet1Enter() {
    fillList(m_ops.roomNames());
    for (QLineEdit* box : {m_name, m_operators, m_owner, m_maxUsers}) box->clear();
    m_topic->clear();
    for (QCheckBox* box : m_checks) box->setChecked(false);
}

// Qt gives -1 as the current row when nothing is selected.
bool TChannelSetForm::picked() const { return m_list->currentRow() >= 0; }
// Call only when a row is current: without one, currentItem() is null. The button handlers make
// sure of this with picked().
QString TChannelSetForm::pickedName() const { return m_list->currentItem()->text(); }

// The change stands; the box says what it will not do: the server gives such an entry
// to nobody, and to whoever registers the name later.
void TChannelSetForm::warnUnregistered(const std::string& oplist) {
    // An empty result means every operator named is registered, and then no box appears.
    const std::vector<std::string> names = m_ops.unregisteredOperators(oplist);
    if (names.empty()) return;
    QStringList shown;
    for (const std::string& name : names) shown << fromGbk(name);
    m_prompter.inform(this, BoxKind::Warning, texts::kUnregisteredOperators + shown.join(QStringLiteral("、")));
}

// Asks the database again instead of relying on what was known when the list was filled, so the
// fields show the room as it is now.
void TChannelSetForm::ChannelListClick() {
    m_name->setText(pickedName());
    const auto room = m_ops.room(toGbk(pickedName()));
    if (!room) return;  // gone since the list was read
    m_operators->setText(fromGbk(room->oplist));
    m_owner->setText(fromGbk(room->owner));
    m_topic->setPlainText(fromGbk(room->topic));
    m_maxUsers->setText(QString::number(room->maxUsers));
    for (std::size_t i = 0; i < m_checks.size(); ++i)
        m_checks[i]->setChecked(room->permissions.*base::kShownPermissions[i]->flag);
}

// Checks run from the cheapest to the database call, and each failure returns with the typed text
// still in place, so the user can correct it and press again.
void TChannelSetForm::BtnCurEditClick() {
    if (!picked()) return say(BoxKind::Plain, texts::kPickRoomToChange);
    // Operators are optional, as initdb's hall shows; the box names the one that is missing.
    if (m_name->text().isEmpty()) return say(BoxKind::Error, texts::kRoomNameRequired);
    if (m_owner->text().isEmpty()) return say(BoxKind::Error, texts::kRoomOwnerRequired);
    if (m_topic->toPlainText().isEmpty()) return say(BoxKind::Error, texts::kRoomTopicRequired);
    const std::string max = toGbk(m_maxUsers->text());
    // With a limit of 250, typing 300 gives TooMany: the box names the limit, the field is set to
    // 250 and takes the focus, and nothing is saved until the button is pressed again.
    switch (store::checkMaxUsers(max, m_cfg.MaxRoomUsers)) {
    case store::AdminResult::NotANumber: return say(BoxKind::Error, texts::kNotANumber);
    case store::AdminResult::TooMany:
        say(BoxKind::Error, texts::kTooManyRoomUsers + QString::number(m_cfg.MaxRoomUsers) + texts::kTooManyRoomsEnd);
        m_maxUsers->setText(QString::number(m_cfg.MaxRoomUsers));
        m_maxUsers->setFocus();
        return;
    default: break;
    }
    // Only a new name is checked, so a room whose existing name would not pass can still have its
    // other fields changed.
    if (m_name->text() != pickedName() && !fitsGbk(m_name->text())) return say(BoxKind::Error, texts::kBadName);
    // The tidied list goes back into the field and is read from there for the edit, so what is
    // stored is what the user sees.
    m_operators->setText(fromGbk(store::normalizeOplist(toGbk(m_operators->text()))));
    const store::RoomEdit edit{toGbk(m_name->text()), toGbk(m_owner->text()), toGbk(m_operators->text()),
                               toGbk(m_topic->toPlainText()), max};
    // The room is found by its name in the list, while edit carries the name from the field; when
    // the two differ, this is a rename.
    const store::AdminResult result = m_ops.changeRoom(toGbk(pickedName()), edit, m_cfg.MaxRoomUsers);
    if (result != store::AdminResult::Done)
        return say(BoxKind::Error, refusalText(result, texts::kRoomExists, texts::kNoSuchRoom));
    warnUnregistered(edit.oplist);
    // Copied now because TabSheet1Enter empties the field before the message is put together.
    const QString changed = m_name->text();
    TabSheet1Enter();
    tell(texts::kRoomChanged + changed);
}

void TChannelSetForm::BtnCurCancelClick() {
    if (!picked()) return say(BoxKind::Plain, texts::kPickRoom);
    const QString shown = m_name->text();
    const bool ok = m_prompter.confirmOkCancel(this, texts::kAskDeleteRoom);
    // Cancelling deletes nothing, but it does reread the settings and the list and clear the
    // fields, so the pick has to be made again.
    if (!ok) return FormActivate();
    const store::AdminResult result = m_ops.deleteRoom(toGbk(shown));
    if (result != store::AdminResult::Done)
        return say(BoxKind::Error, refusalText(result, texts::kRoomExists, texts::kNoSuchRoom));
    TabSheet1Enter();
}

// Saves the tick boxes alone. Text typed into the other fields is not stored, and the reload after
// a success clears it.
void TChannelSetForm::Button1Click() {
    if (!picked()) return say(BoxKind::Plain, texts::kPickRoomToChange);
    store::RoomPermissions p;
    for (std::size_t i = 0; i < m_checks.size(); ++i) p.*base::kShownPermissions[i]->flag = m_checks[i]->isChecked();
    const store::AdminResult result = m_ops.setPermissions(toGbk(pickedName()), p);
    if (result != store::AdminResult::Done)
        return say(BoxKind::Error, refusalText(result, texts::kRoomExists, texts::kNoSuchRoom));
    // Taken before the reload, which refills the list this name is read from.
    const QString changed = pickedName();
    TabSheet1Enter();
    tell(texts::kPermissionsChanged + changed);
}

// Unlike a change, an addition insists on operators. It asks for neither an owner nor a user
// limit: the room gets m_cfg.MaxRoomUsers.
void TChannelSetForm::Button2Click() {
    if (m_newName->text().isEmpty() || m_newOps->text().isEmpty() || m_newTopic->toPlainText().isEmpty())
        return say(BoxKind::Error, texts::kRoomFieldsRequired);
    if (!fitsGbk(m_newName->text())) return say(BoxKind::Error, texts::kBadName);
    m_newOps->setText(fromGbk(store::normalizeOplist(toGbk(m_newOps->text()))));
    const store::AdminResult result = m_ops.addRoom(toGbk(m_newName->text()), toGbk(m_newTopic->toPlainText()),
                                                    toGbk(m_newOps->text()), m_cfg.MaxRoomUsers);
    if (result != store::AdminResult::Done)
        return say(BoxKind::Error, refusalText(result, texts::kRoomExists, texts::kNoSuchRoom));
    warnUnregistered(toGbk(m_newOps->text()));
    // Brings the new room into the list on the other tab. The add fields are cleared only here,
    // after success, so a refused addition keeps what was typed.
    TabSheet1Enter();
    m_newName->clear();
    m_newOps->clear();
    m_newTopic->clear();
}

}  // namespace admin
