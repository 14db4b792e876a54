// Small pieces the room, user and operator dialogs share.
#pragma once

#include <QApplication>
#include <QHBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>

#include "admin/admin_texts.h"
#include "admin/prompter.h"
#include "admin/qt_text.h"
#include "store/admin_ops.h"

namespace admin {

template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QPushButton* pushButton(const char* name, const QString& text) {
    auto* b = named(new QPushButton(text), name);
    b->setAutoDefault(false);
    return b;
}

// A dialog's buttons, kept to the right.
inline QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* b : buttons) row->addWidget(b);
    return row;
}

inline QLineEdit* display(const char* name) {
    auto* box = named(new QLineEdit, name);
    box->setReadOnly(true);
    return box;
}

// Shows a dialog modeless in front, centred on the desktop the first time.
inline void showCentred(QWidget& dialog) {
    if (!dialog.isVisible() && !dialog.property("velorinPlaced").toBool()) {
        dialog.adjustSize();
        if (QScreen* screen = dialog.screen())
            dialog.move(screen->availableGeometry().center() - dialog.rect().center());
        dialog.setProperty("velorinPlaced", true);
    }
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

// Runs the dialog's activation whenever it comes back from another window of the program
// (one of its own boxes, another dialog), not when the desktop switches programs.
class ActivationReload {
public:
    explicit ActivationReload(std::function<void()> reload) : m_reload(std::move(reload)) {}
    void onEvent(QEvent* event) {
        if (event->type() == QEvent::WindowActivate && m_armed) m_reload();
        if (event->type() == QEvent::WindowDeactivate) m_armed = QApplication::activeWindow() != nullptr;
    }

private:
    std::function<void()> m_reload;
    bool m_armed = true;
};

// A name with a character GBK lacks would be stored with '?' in its place.
inline bool fitsGbk(const QString& text) { return fromGbk(toGbk(text)) == text; }

// The box for a change that changed nothing; nothing for Done.
inline QString refusalText(store::AdminResult result, const QString& duplicate, const QString& notFound) {
    switch (result) {
    case store::AdminResult::Done: return {};
    case store::AdminResult::Duplicate: return duplicate;
    case store::AdminResult::NotFound: return notFound;
    case store::AdminResult::BadName: return texts::kBadName;
    case store::AdminResult::TooLong: return texts::kNameTooLong;
    case store::AdminResult::Empty: return texts::kUserFieldsRequired;
    case store::AdminResult::NotANumber: return texts::kNotANumber;
    case store::AdminResult::TooMany:
    case store::AdminResult::Failed: return texts::kDatabaseFailed;
    }
    return texts::kDatabaseFailed;
}

}  // namespace admin
