/*
 * Lists the operators, shows the details of one, withdraws the role and adds new operators, on two
 * tabs built with ListDialog's helpers. Work on the accounts goes through m_ops with names as GBK,
 * and the AdminResult it returns decides which message appears. The boxes of the list tab carry
 * the state between steps: listbox1Click() puts a name into m_name, and BtnEditClick() acts on
 * whatever stands there.
 */
#include "admin/op_set_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "admin/qt_text.h"

namespace admin {

TOpSetForm::TOpSetForm(store::AdminOps& ops, Prompter& prompter, QWidget* parent)
    : ListDialog(ops, prompter, "OpSetForm", QStringLiteral("管理员设置"), parent) {
    // C++ does not fix which of the two pages is built first, so neither builder may use widgets
    // that the other creates.
    addTabs(makeListPage(), QStringLiteral("管理员列表"), makeAddPage(), QStringLiteral("增加管理员"));
}

QWidget* TOpSetForm::makeListPage() {
    const auto [page, row] = listTab("listbox1", QStringLiteral("列表："));

    auto* right = new QVBoxLayout;
    auto* group = new QGroupBox(QStringLiteral("管理员信息"));
    auto* form = new QFormLayout(group);
    m_name = display("Edit1");
    m_registered = named(new QLineEdit, "Edit2");
    m_lastLogon = named(new QLineEdit, "Edit3");
    // Wide enough for a whole date and time.
    for (QLineEdit* box : {m_name, m_registered, m_lastLogon}) box->setMinimumWidth(180);
    form->addRow(QStringLiteral("姓名："), m_name);
    form->addRow(QStringLiteral("注册时间："), m_registered);
    form->addRow(QStringLiteral("最后登录："), m_lastLogon);
    right->addWidget(group);
    right->addStretch(1);
    auto* withdraw = pushButton("BtnEdit", QStringLiteral("取消管理员资格(&D)"));
    auto* close = pushButton("BtnCancel", QStringLiteral("关闭(&C)"));
    auto* buttons = buttonRow({withdraw, close});
    right->addLayout(buttons);
    row->addLayout(right, 1);

    connect(withdraw, &QPushButton::clicked, this, &TOpSetForm::BtnEditClick);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    return page;
}

QWidget* TOpSetForm::makeAddPage() {
    auto* page = named(new QWidget, "TabSheet2");
    auto* column = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("管理员信息"));
    auto* form = new QFormLayout(group);
    form->addRow(named(new QLabel(QStringLiteral("[这里增加的用户将设置为系统管理员]")), "Label1"));
    m_newName = named(new QLineEdit, "Edit5");
    m_newPassword = named(new QLineEdit, "Edit6");
    // Hides the characters on screen only; text() still gives Button1Click() what was typed.
    m_newPassword->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("姓名："), m_newName);
    form->addRow(QStringLiteral("密码："), m_newPassword);
    addButtons(form, "Button1", QStringLiteral("取消(&C)"), [this] { Button1Click(); });
    column->addWidget(group);
    column->addStretch(1);
    return page;
}

void TOpSetForm::FormActivate() {
    fillList(m_ops.operatorNames());
    // A name left in m_name would remain the target of BtnEditClick() although nothing is selected
    // in the new list.
    for (QLineEdit* box : {m_name, m_registered, m_lastLogon}) box->clear();
}

void TOpSetForm::listbox1Click() {
    // Needs a current item, which a click on an entry provides; currentItem() is null without one.
    const QString name = m_list->currentItem()->text();
    m_name->setText(name);
    // The list holds only names, and the account may have gone since it was filled, so the lookup
    // can come back empty.
    const auto user = m_ops.user(toGbk(name));
    if (!user) return say(BoxKind::Error, texts::kNoSuchUser);
    m_registered->setText(fromGbk(user->registered));
    m_lastLogon->setText(fromGbk(user->lastLogon));
}

void TOpSetForm::BtnEditClick() {
    const QString name = m_name->text();
    // The box is empty after FormActivate() until an entry is clicked.
    if (name.isEmpty()) return say(BoxKind::Error, texts::kUserNameRequired);
    const store::AdminResult result = m_ops.withdrawOperator(toGbk(name));
    if (result == store::AdminResult::Done) return say(BoxKind::Information, texts::kWithdrawn + name + texts::kWithdrawnEnd);
    say(BoxKind::Error, refusalText(result, texts::kUserExists, texts::kNoSuchUser));
}

void TOpSetForm::Button1Click() {
    // Tested before the boxes are cleared, so a half-filled form keeps what was typed.
    if (m_newName->text().isEmpty() || m_newPassword->text().isEmpty())
        return say(BoxKind::Error, texts::kUserFieldsRequired);
    const QString name = m_newName->text();
    const QString password = m_newPassword->text();
    // Cleared once both texts are copied and before the result is known, so the password does not
    // stay in the form. After a refusal both have to be typed again.
    m_newName->clear();
    m_newPassword->clear();
    // A name that GBK cannot hold stops here, before toGbk() and the store see it.
    if (!fitsGbk(name)) return say(BoxKind::Error, texts::kBadName);
    const store::AdminResult result = m_ops.addUser(toGbk(name), toGbk(password), true);
    if (result == store::AdminResult::Done) return say(BoxKind::Information, texts::kOperatorAdded);
    // The name may belong to an existing user. A true from offerPromotion() ends the matter here;
    // a false falls through to the refusal message.
    if (result == store::AdminResult::Duplicate && offerPromotion(name)) return;
    say(BoxKind::Error, refusalText(result, texts::kUserExists, texts::kNoSuchUser));
}

}  // namespace admin
