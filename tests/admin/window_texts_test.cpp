// What every window shows before anything is pressed: its caption, and access keys that
// each reach one control.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMap>
#include <QStackedWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>

#include <vector>

#include "desktop_world.h"
#include "test_main.h"

namespace desktop_tests {
namespace {

// The letter after a single &, upper case; none for "&&" or a text without one.
QChar accessKey(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return {};
}

// The page a control sits on, for each stack of pages (a tab widget's) above it.
using Pages = QMap<const QStackedWidget*, const QWidget*>;

Pages pagesOf(const QWidget* control) {
    Pages pages;
    for (const QWidget* w = control; w != nullptr && !w->isWindow(); w = w->parentWidget())
        if (const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget())) pages.insert(stack, w);
    return pages;
}

// Controls on two pages of one stack are never shown together, and Qt gives an access
// key only to a control that is shown.
bool shownTogether(const Pages& a, const Pages& b) {
    for (auto it = a.begin(); it != a.end(); ++it)
        if (b.contains(it.key()) && b.value(it.key()) != it.value()) return false;
    return true;
}

// The keys that Alt reaches in one window, or in one menu.
class KeyScope {
public:
    explicit KeyScope(QString name) : m_name(std::move(name)) {}
    void add(const QString& text, const Pages& pages = {}) {
        const QChar key = accessKey(text);
        if (key.isNull()) return;
        for (const Entry& e : m_entries)
            if (e.key == key && shownTogether(e.pages, pages)) m_clashes << e.text + QStringLiteral(" / ") + text;
        m_entries.push_back({key, text, pages});
    }
    QString clashes() const { return m_clashes.isEmpty() ? QString() : m_name + QStringLiteral(": ") + m_clashes.join(", "); }

private:
    struct Entry {
        QChar key;
        QString text;
        Pages pages;
    };
    QString m_name;
    std::vector<Entry> m_entries;
    QStringList m_clashes;
};

// Widgets of this window, not of the dialogs it owns (each a window of its own).
template <class W>
QList<W*> own(QWidget& window) {
    QList<W*> mine;
    for (W* w : window.findChildren<W*>())
        if (w->window() == &window) mine << w;
    return mine;
}

// Every & of the window, its menu bar's menus each a scope of their own.
QStringList accessKeyClashes(QWidget& window) {
    QStringList found;
    KeyScope controls(window.objectName());
    for (auto* button : own<QAbstractButton>(window)) controls.add(button->text(), pagesOf(button));
    for (auto* tabs : own<QTabBar>(window))
        for (int i = 0; i < tabs->count(); ++i) controls.add(tabs->tabText(i), pagesOf(tabs));
    for (auto* label : own<QLabel>(window))
        if (label->buddy() != nullptr) controls.add(label->text(), pagesOf(label));
    for (auto* bar : own<QMenuBar>(window))
        for (QAction* title : bar->actions()) {
            controls.add(title->text());
            if (QMenu* menu = title->menu()) {
                KeyScope items(window.objectName() + QStringLiteral(" > ") + menu->title());
                for (QAction* item : menu->actions()) items.add(item->text());
                found << items.clashes();
            }
        }
    found << controls.clashes();
    found.removeAll(QString());
    return found;
}

class WindowTextsTest : public QObject {
    Q_OBJECT

    struct Window {
        const char* name;
        QWidget* widget;
        QString caption;  // as the description gives it
    };

    std::vector<Window> windows(DesktopWorld& world) {
        admin::Desktop& d = world.desktop();
        return {
            {"main", &world.form(), QStringLiteral("ORLU Server")},
            {"server settings", &d.serverSettings(), QStringLiteral("服务器配置")},
            {"log settings", &d.logSettings(), QStringLiteral("日志设置")},
            {"channels", &d.channels(), QStringLiteral("频道信息设置")},
            {"users", &d.users(), QStringLiteral("用户管理模块")},
            {"operators", &d.operators(), QStringLiteral("管理员设置")},
            {"about", &d.about(), QStringLiteral("ORLU Server 版本信息")},
        };
    }

private slots:
    void accessKeyTextsAreRead() {
        QCOMPARE(accessKey(QStringLiteral("更改(&E)")), QChar(u'E'));
        QCOMPARE(accessKey(QStringLiteral("a&&b&c")), QChar(u'C'));
        QVERIFY(accessKey(QStringLiteral("R&&D")).isNull());
        QVERIFY(accessKey(QStringLiteral("系统设置")).isNull());
    }

    // Two controls of one window on one letter: Alt and the letter reach neither.
    void everyAccessKeyOfAWindowIsItsOwn() {
        DesktopWorld world;
        for (const Window& w : windows(world)) {
            const QStringList clashes = accessKeyClashes(*w.widget);
            QVERIFY2(clashes.isEmpty(), qPrintable(QString::fromUtf8(w.name) + ": " + clashes.join("; ")));
        }
    }

    // Why pages count apart: the settings dialog has a 取消 on each of its tabs, on one
    // letter, and Alt+C still reaches the one shown.
    void aKeyOnAnotherPageDoesNotTakeTheShownOnes() {
        DesktopWorld world;
        admin::TServerSetForm& dialog = world.desktop().serverSettings();
        for (int page : {0, 1}) {
            dialog.showPage(page);
            QApplication::setActiveWindow(&dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier);
            QTRY_VERIFY2(!dialog.isVisible(), qPrintable(QStringLiteral("page %1").arg(page)));
        }
    }

    // The caption is the description's; the program's name would make it another.
    void everyCaptionIsTheDescriptions() {
        DesktopWorld world;
        for (const Window& w : windows(world)) {
            w.widget->show();
            QVERIFY2(QTest::qWaitForWindowExposed(w.widget), w.name);
            QVERIFY2(w.widget->windowTitle() == w.caption, qPrintable(QString::fromUtf8(w.name) + ": " + w.widget->windowTitle()));
            QVERIFY2(w.widget->windowHandle()->title() == w.caption, w.name);
            w.widget->hide();
        }
    }
};

}  // namespace

VELORIN_DESKTOP_TEST(WindowTextsTest)

}  // namespace desktop_tests

#include "window_texts_test.moc"
