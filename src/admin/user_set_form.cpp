/*
 * Manages the registered users through m_ops: one page lists them with their details, the other
 * adds new ones. Picking a row runs ListBox1Click, which fills the detail boxes; the buttons check
 * their input, call m_ops and turn its AdminResult into a message. Names and passwords go to m_ops
 * as GBK and come back through fromGbk. FormActivate brings the list and the entry boxes back to a
 * fresh state.
 */
#include "admin/user_set_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "admin/qt_text.h"

namespace admin {

TUserSetForm::TUserSetForm(store::AdminOps& ops, Prompter& prompter, QWidget* parent)
    : ListDialog(ops, prompter, "UserSetForm", QStringLiteral("用户管理模块"), parent) {
    // Both pages are built as arguments of one call, and C++ does not fix which is built first.
    // Neither function may rely on widgets made by the other.
    addTabs(makeListPage(), QStringLiteral("用户列表"), makeAddPage(), QStringLiteral("增加用户"));
}

QWidget* TUserSetForm::makeListPage() {
    const auto [page, row] = listTab("ListBox1", QStringLiteral("用户列表："));

    auto* right = new QVBoxLayout;
    auto* form = new QFormLayout;
    m_name = named(new QLineEdit, "Edit3");
    m_password = named(new QLineEdit, "Edit2");
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("用户名称："), m_name);
    form->addRow(QStringLiteral("登录密码："), m_password);
    auto* change = pushButton("Button2", QStringLiteral(" 修改(&E)"));
    auto* remove = pushButton("Button5", QStringLiteral("删除(&D)"));
    auto* actions = buttonRow({change, remove});
    form->addRow(actions);
    // These four are filled by ListBox1Click and are not input for any action.
    m_loginTime = display("LoginTime");
    m_lastTime = display("LastTime");
    m_score = display("CurScore");
    m_lastIp = display("LastIP");
    form->addRow(QStringLiteral("注册时间："), m_loginTime);
    form->addRow(QStringLiteral("最后上站时间："), m_lastTime);
    form->addRow(QStringLiteral("目前分数："), m_score);
    form->addRow(QStringLiteral("最后上站IP："), m_lastIp);
    m_find = named(new QLineEdit, "Find");
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(m_find, 1);
    auto* find = pushButton("Button6", QStringLiteral("定位(&F)"));
    findRow->addWidget(find);
    form->addRow(QStringLiteral("查找用户："), findRow);
    right->addLayout(form);
    right->addStretch(1);
    auto* close = pushButton("Button4", QStringLiteral("关闭(&C)"));
    auto* bottom = buttonRow({close});
    right->addLayout(bottom);
    row->addLayout(right, 1);

    connect(change, &QPushButton::clicked, this, &TUserSetForm::Button2Click);
    connect(remove, &QPushButton::clicked, this, &TUserSetForm::Button5Click);
    connect(find, &QPushButton::clicked, this, &TUserSetForm::Button6Click);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    return page;
}

QWidget* TUserSetForm::makeAddPage() {
    auto* page = named(new QWidget, "TabSheet2");
    auto* column = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("增加用户"));
    auto* form = new QFormLayout(group);
    m_newName = named(new QLineEdit, "Edit1");
    m_newPassword = named(new QLineEdit, "Edit4");
    m_newPassword->setEchoMode(QLineEdit::Password);
    m_makeOperator = named(new QCheckBox(QStringLiteral("设为管理员")), "CheckBox1");
    form->addRow(QStringLiteral("用户名称："), m_newName);
    form->addRow(QStringLiteral("登录密码："), m_newPassword);
    auto* opRow = new QHBoxLayout;
    opRow->addWidget(m_makeOperator);
    opRow->addWidget(named(new QLabel(QStringLiteral("[在这里可以将用户设置为系统管理员]")), "Label1"), 1);
    form->addRow(QStringLiteral("设定管理："), opRow);
    // The add action is handed over as a lambda because the base class cannot name this class's
    // private method.
    addButtons(form, "Button1", QStringLiteral("取消(&C)"), [this] { Button1Click(); });
    column->addWidget(group);
    column->addStretch(1);
    return page;
}

void TUserSetForm::FormActivate() {
    fillList(m_ops.userNames());
    // The detail boxes, the search text and the operator tick are left alone here; Button5Click
    // and Button1Click clear what they must themselves.
    for (QLineEdit* box : {m_newName, m_password, m_name, m_newPassword}) box->clear();
}

// Needs a current row, since currentItem() is used without a check. Button6Click calls it directly
// only when the current row equals a found index.
void TUserSetForm::ListBox1Click() {
    const QString name = m_list->currentItem()->text();
    m_name->setText(name);
    // A password typed for the user shown before must not be applied to the one just picked.
    m_password->clear();
    // The list is a snapshot, so the user may be gone by now; the lookup then comes back empty and
    // is reported.
    const auto user = m_ops.user(toGbk(name));
    if (!user) return say(BoxKind::Error, texts::kNoSuchUser);
    m_lastTime->setText(fromGbk(user->lastLogon));
    m_lastIp->setText(fromGbk(user->ip));
    m_loginTime->setText(fromGbk(user->registered));
    m_score->setText(QString::number(user->points));
}

// Acts on the name in the box, which ListBox1Click fills from the picked row. An empty name or
// password is refused before m_ops is called.
void TUserSetForm::Button2Click() {
    if (m_name->text().isEmpty() || m_password->text().isEmpty()) return say(BoxKind::Error, texts::kUserFieldsRequired);
    const store::AdminResult result = m_ops.setPassword(toGbk(m_name->text()), toGbk(m_password->text()));
    if (result == store::AdminResult::Done) return say(BoxKind::Information, texts::kPasswordChanged);
    say(BoxKind::Error, refusalText(result, texts::kUserExists, texts::kNoSuchUser));
}

void TUserSetForm::Button5Click() {
    // currentRow() is -1 when no row is picked.
    if (m_list->currentRow() < 0) return say(BoxKind::Plain, texts::kPickUser);
    // Copied now because FormActivate empties m_name, and the closing message still needs the
    // name.
    const QString shown = m_name->text();
    // Declining deletes nothing but still reloads the list and empties the entry boxes.
    if (!m_prompter.confirmOkCancel(this, texts::kAskDeleteUser)) return FormActivate();
    const store::AdminResult result = m_ops.deleteUser(toGbk(shown));
    if (result != store::AdminResult::Done)
        return say(BoxKind::Error, refusalText(result, texts::kUserExists, texts::kNoSuchUser));
    // The display boxes would go on showing a user that is no more.
    for (QLineEdit* box : {m_loginTime, m_lastTime, m_score, m_lastIp}) box->clear();
    // The list is reloaded before the message, so the deleted user is no longer in it while the
    // box is open.
    FormActivate();
    tell(texts::kUserDeleted + shown);
}

void TUserSetForm::Button6Click() {
    if (m_find->text().isEmpty()) return say(BoxKind::Plain, texts::kFindWhat);
    std::vector<std::string> names;
    // Names are collected in row order, so the index found is also the row number. Both sides of
    // the search are UTF-8, with no GBK step.
    for (int i = 0; i < m_list->count(); ++i) names.push_back(m_list->item(i)->text().toStdString());
    const auto found = store::findName(names, m_find->text().toStdString());
    if (!found) return say(BoxKind::Plain, texts::kNotFound);
    // Selecting the row that is already current sends no change signal. If row 3 is current and
    // found again, its details are refreshed by the direct call.
    if (m_list->currentRow() == static_cast<int>(*found)) ListBox1Click();
    else m_list->setCurrentRow(static_cast<int>(*found));
}

void TUserSetForm::Button1Click() {
    if (m_newName->text().isEmpty() || m_newPassword->text().isEmpty())
        return say(BoxKind::Error, texts::kUserFieldsRequired);
    if (!fitsGbk(m_newName->text())) return say(BoxKind::Error, texts::kBadName);
    const QString name = m_newName->text();
    // Read once, so the add and the promotion offer below go by the same choice.
    const bool asOperator = m_makeOperator->isChecked();
    const store::AdminResult result = m_ops.addUser(toGbk(name), toGbk(m_newPassword->text()), asOperator);
    if (result == store::AdminResult::Done) {
        // A tick left standing would make the next user a system operator unasked.
        m_makeOperator->setChecked(false);
        return say(BoxKind::Information, texts::kUserAdded);
    }
    // A name that is taken leads to the promotion offer only if the operator tick was set. Without
    // the tick, or when offerPromotion returns false, the refusal below is shown and the tick
    // stays as it was.
    if (result == store::AdminResult::Duplicate && asOperator && offerPromotion(name)) {
        m_makeOperator->setChecked(false);
        return;
    }
    say(BoxKind::Error, refusalText(result, texts::kUserExists, texts::kNoSuchUser));
}

}  // namespace admin
