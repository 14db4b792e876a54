#include "admin/list_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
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
    m_statusLine = named(new QLabel(this), "StatusLine");
    column->addWidget(m_statusLine);
}

void ListDialog::addTabs(QWidget* listTab, const QString& listTitle, QWidget* addTab, const QString& addTitle) {
    m_pages->addTab(listTab, listTitle);
    m_pages->addTab(addTab, addTitle);
    // The size of what the tabs hold: stretching only opened gaps between the boxes.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0) listTabEntered();
    });
}

ListDialog::ListTab ListDialog::listTab(const char* listName, const QString& heading) {
    auto* tab = named(new QWidget, "TabSheet1");
    auto* row = new QHBoxLayout(tab);
    m_list = named(new QListWidget, listName);
    m_list->setFixedWidth(150);
    if (heading.isEmpty()) {
        row->addWidget(m_list);
    } else {
        auto* left = new QVBoxLayout;
        left->addWidget(new QLabel(heading));
        left->addWidget(m_list, 1);
        row->addLayout(left);
    }
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int picked) {
        if (picked >= 0) listRowPicked();
    });
    return {tab, row};
}

void ListDialog::addButtons(QFormLayout* form, const char* addName, const QString& cancelText,
                            std::function<void()> add) {
    auto* addButton = pushButton(addName, QStringLiteral("增加(&A)"));
    auto* cancel = pushButton("Button3", cancelText);
    form->addRow(buttonRow({addButton, cancel}));
    connect(addButton, &QPushButton::clicked, this, std::move(add));
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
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

bool ListDialog::offerPromotion(const QString& name) {
    const auto user = m_ops.user(toGbk(name));
    if (!user) return false;
    if (user->isOp) {
        say(BoxKind::Information, texts::kAlreadyOperator);
        return true;
    }
    if (!m_prompter.confirmOkCancel(this, texts::kAskPromote)) {
        FormActivate();
        return true;
    }
    const store::AdminResult result = m_ops.promoteOperator(user->name);
    say(result == store::AdminResult::Done ? BoxKind::Information : BoxKind::Error,
        result == store::AdminResult::Done ? texts::kPromoted : refusalText(result, texts::kUserExists, texts::kNoSuchUser));
    return true;
}

void ListDialog::tell(const QString& text) { m_statusLine->setText(text); }

void ListDialog::say(BoxKind kind, const QString& text) {
    m_statusLine->clear();
    m_prompter.inform(this, kind, text);
    FormActivate();
}

}  // namespace admin
