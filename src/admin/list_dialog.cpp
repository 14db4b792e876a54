#include "admin/list_dialog.h"

#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/qt_text.h"

namespace admin {

ListDialog::ListDialog(store::AdminOps& ops, Prompter& prompter, const char* objectName, const QString& title,
                       QWidget* parent)
    : QDialog(parent), m_ops(ops), m_prompter(prompter), m_activation([this] {
          if (!m_loadFailed) FormActivate();
      }) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    m_pages = named(new QTabWidget(this), "PageControl1");
    column->addWidget(m_pages);
}

void ListDialog::addTabs(QWidget* listTab, const QString& listTitle, QWidget* addTab, const QString& addTitle) {
    m_pages->addTab(listTab, listTitle);
    m_pages->addTab(addTab, addTitle);
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0) listTabEntered();
    });
}

QListWidget* ListDialog::makeList(const char* name) {
    m_list = named(new QListWidget, name);
    m_list->setFixedWidth(150);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) listRowPicked();
    });
    return m_list;
}

void ListDialog::showPage(int page) {
    showCentred(*this);
    m_pages->setCurrentIndex(page);
    // The settings dialog may have chosen another database since the last showing.
    m_ops.reconnect();
    FormActivate();
}

bool ListDialog::event(QEvent* event) {
    m_activation.onEvent(event);
    return QDialog::event(event);
}

void ListDialog::fillList(const std::optional<std::vector<std::string>>& names) {
    m_list->clear();
    m_loadFailed = !names;
    if (names)
        for (const std::string& name : *names) m_list->addItem(fromGbk(name));
}

void ListDialog::say(BoxKind kind, const QString& text) {
    m_prompter.inform(this, kind, text);
    FormActivate();
}

}  // namespace admin
