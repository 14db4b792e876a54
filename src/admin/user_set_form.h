// TUserSetForm: the registered users of userdata, listed, shown, given a new password,
// deleted, found by a part of the name, and added (optionally as system operators).
#pragma once

#include "admin/list_dialog.h"

class QCheckBox;
class QLineEdit;

namespace admin {

class TUserSetForm : public ListDialog {
    Q_OBJECT

public:
    TUserSetForm(store::AdminOps& ops, Prompter& prompter, QWidget* parent = nullptr);

    // Reloads the list and empties the name and password boxes.
    void FormActivate() override;

private:
    QWidget* makeListPage();
    QWidget* makeAddPage();
    void ListBox1Click();
    void listRowPicked() override { ListBox1Click(); }
    void Button2Click();
    void Button5Click();
    void Button6Click();
    void Button1Click();

    QLineEdit* m_name = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_loginTime = nullptr;
    QLineEdit* m_lastTime = nullptr;
    QLineEdit* m_score = nullptr;
    QLineEdit* m_lastIp = nullptr;
    QLineEdit* m_find = nullptr;
    QLineEdit* m_newName = nullptr;
    QLineEdit* m_newPassword = nullptr;
    QCheckBox* m_makeOperator = nullptr;
};

}  // namespace admin
