// TUserSetForm: the registered users of userdata, listed, shown, given a new password,
// deleted, found by a part of the name, and added (optionally as system operators).
#pragma once

#include <QDialog>

#include "admin/form_parts.h"
#include "admin/prompter.h"
#include "store/admin_ops.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QTabWidget;

namespace admin {

class TUserSetForm : public QDialog {
    Q_OBJECT

public:
    TUserSetForm(store::AdminOps& ops, Prompter& prompter, QWidget* parent = nullptr);

    // Shows the dialog (modeless) with the page of that index: 0 the list, 1 the add page.
    void showPage(int page);
    // Reloads the list and empties the name and password boxes.
    void FormActivate();

protected:
    bool event(QEvent* event) override;

private:
    QWidget* makeListPage();
    QWidget* makeAddPage();
    void ListBox1Click();
    void Button2Click();
    void Button5Click();
    void Button6Click();
    void Button1Click();
    void say(BoxKind kind, const QString& text);

    store::AdminOps& m_ops;
    Prompter& m_prompter;
    ActivationReload m_activation;
    bool m_loadFailed = false;

    QTabWidget* m_pages = nullptr;
    QListWidget* m_list = nullptr;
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
