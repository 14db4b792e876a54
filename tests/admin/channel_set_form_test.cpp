/*
 * Drives the channel dialog through its widgets, as an operator would, and reads the outcome from
 * the same widgets, the status line and the boxes the prompter has recorded. The helpers find
 * widgets by object name, which ties the tests to the names used in the form. A save or a refusal
 * on the list tab leaves nothing picked, which is why the tests keep picking a room again. The
 * last test covers the main window's controls that open the channel, user and operator dialogs.
 */
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <functional>

#include "admin/admin_texts.h"
#include "admin/qt_text.h"
#include "engine/engine_view.h"
#include "store/chat_server_cfg.h"
#include "store/data_module.h"
#include "desktop_world.h"
#include "test_main.h"

namespace desktop_tests {
namespace {

// Ends the run with the missing name when no descendant has both this name and type W, so callers
// may use the result without a null check.
template <class W>
W* child(QWidget& parent, const char* name) {
    auto* w = parent.findChild<W*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no widget %s", name);
    return w;
}

// Tries the multi-line box first and falls back to a line edit, for which child reports a wrong
// name. The text replaces what was there, so an empty string clears the field.
void type(QWidget& form, const char* box, const QString& text) {
    if (auto* memo = form.findChild<QPlainTextEdit*>(QString::fromLatin1(box))) return memo->setPlainText(text);
    child<QLineEdit>(form, box)->setText(text);
}
QString text(QWidget& form, const char* box) { return child<QLineEdit>(form, box)->text(); }
void press(QWidget& form, const char* name) { QTest::mouseClick(child<QPushButton>(form, name), Qt::LeftButton); }
QListWidget& list(QWidget& form) { return *child<QListWidget>(form, "ChannelList"); }

QStringList names(QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
    return out;
}

// Makes the room current, which has the form fill its fields. The match is exact, so the name of
// one room cannot select another that merely contains it.
void pick(QWidget& form, const QString& room) {
    QListWidget& rooms = list(form);
    const auto found = rooms.findItems(room, Qt::MatchExactly);
    if (found.isEmpty()) qFatal("no room %s", qPrintable(room));
    rooms.setCurrentItem(found.first());
}

// Object names are case-sensitive, hence the lower-case "ban". The fill, clear and permission
// checks all loop over this list, so a box left out here goes unnoticed by all three.
const char* const kChecks[] = {"GuestSay", "PubSay", "ChgName", "MoreIpInto", "Kick", "ban", "OpOther", "Lock"};

// The list tab as a reload leaves it: nothing picked, every field empty, every box unticked.
bool listTabIsClear(QWidget& form, bool exceptMaximum = false) {
    for (const char* box : {"EdtChannelName", "EdtChannelOp", "Edit1"})
        if (!text(form, box).isEmpty()) return false;
    // Only the refusal of a too large maximum leaves a number here; that caller checks it by
    // itself.
    if (!exceptMaximum && !text(form, "edtmaxuser").isEmpty()) return false;
    if (!child<QPlainTextEdit>(form, "MmChannelTipic")->toPlainText().isEmpty()) return false;
    for (const char* box : kChecks)
        if (child<QCheckBox>(form, box)->isChecked()) return false;
    return list(form).currentRow() == -1;
}

// The one box a change shows when its operator list names users nobody registered.
bool onlyUnregisteredWarning(const RecordingPrompter& prompter, const QString& names) {
    // Counts everything the prompter has recorded, so a caller clears earlier boxes before the
    // press it judges. Names are expected joined by 、, as in "ann、bob".
    const auto& boxes = prompter.boxes();
    return boxes.size() == 1 && !boxes[0].question && boxes[0].kind == admin::BoxKind::Warning &&
           boxes[0].text == admin::texts::kUnregisteredOperators + names;
}

}  // namespace

// Qt Test runs the private slots; one ending in _data fills the table for its namesake, which then
// runs once per row. Each test builds its own DesktopWorld, so no rooms or boxes carry over.
class ChannelSetFormTest : public QObject {
    Q_OBJECT

private slots:
    void showingARoomFillsEveryField() {
        DesktopWorld world;
        admin::TChannelSetForm& form = world.desktop().channels();
        form.showPage(0);
        QCOMPARE(names(list(form)), QStringList{QStringLiteral("大厅")});
        QVERIFY(listTabIsClear(form));
        pick(form, QStringLiteral("大厅"));
        QCOMPARE(text(form, "EdtChannelName"), QStringLiteral("大厅"));
        QCOMPARE(text(form, "Edit1"), QStringLiteral("系统管理员"));
        QCOMPARE(text(form, "edtmaxuser"), QStringLiteral("1000"));
        QCOMPARE(child<QPlainTextEdit>(form, "MmChannelTipic")->toPlainText(), QStringLiteral("欢迎来到大厅"));
        for (const char* box : kChecks) QVERIFY2(child<QCheckBox>(form, box)->isChecked(), box);
    }

    // Each row is one press that must be refused. An empty box column means no field is touched,
    // while a named box with empty typed text means that field is cleared.
    void everyBoxLeavesTheListTabEmptiedAndNothingPicked_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("pickFirst");
        QTest::addColumn<QString>("box");  // the box to set before pressing
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("kind");
        const int plain = int(admin::BoxKind::Plain), error = int(admin::BoxKind::Error);
        QTest::newRow("更改 with nothing picked") << "BtnCurEdit" << false << "" << "" << "先选择要更改的频道！" << plain;
        QTest::newRow("更改设置 with nothing picked") << "Button1" << false << "" << "" << "先选择要更改的频道！" << plain;
        QTest::newRow("删除 with nothing picked") << "BtnCurCancel" << false << "" << "" << "先选择频道！" << plain;
        QTest::newRow("empty name") << "BtnCurEdit" << true << "EdtChannelName" << "" << "频道名称不能为空!" << error;
        QTest::newRow("empty creator") << "BtnCurEdit" << true << "Edit1" << "" << "创建人不能为空!" << error;
        QTest::newRow("empty topic") << "BtnCurEdit" << true << "MmChannelTipic" << "" << "频道主题不能为空!" << error;
        // A parser that took the leading 25 and dropped the x would accept this, so the whole text
        // has to be numeric.
        QTest::newRow("maximum not a number") << "BtnCurEdit" << true << "edtmaxuser" << "25x" << "填空必须为数字"
                                              << error;
        QTest::newRow("rename onto an existing room") << "BtnCurEdit" << true << "EdtChannelName" << "大厅"
                                                      << "频道已经存在！" << error;
        QTest::newRow("rename to a name no chatter can use") << "BtnCurEdit" << true << "EdtChannelName" << "<b>"
                                                             << "名称不能含有控制字符，也不能含有 < > & \" ' | 这些字符！"
                                                             << error;
        // 客厅 is still the picked row here, yet the box says there is no such room: deletion goes
        // by the text in the name field.
        QTest::newRow("delete an edited name") << "BtnCurCancel" << true << "EdtChannelName" << "无此频道"
                                               << "没有这个频道！" << error;
    }
    void everyBoxLeavesTheListTabEmptiedAndNothingPicked() {
        QFETCH(QString, button);
        QFETCH(bool, pickFirst);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, kind);
        DesktopWorld world;
        admin::TChannelSetForm& form = world.desktop().channels();
        form.showPage(1);
        // Adds a second room by way of the add tab, for the rows that pick one. Its operator is
        // not registered, so adding it raises one warning, cleared below to leave only the boxes
        // of the press under test.
        type(form, "Edit2", QStringLiteral("客厅"));
        type(form, "Edit4", QStringLiteral("ann"));
        child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("坐坐"));
        press(form, "Button2");
        QVERIFY(onlyUnregisteredWarning(world.prompter(), QStringLiteral("ann")));
        world.prompter().clear();
        child<QTabWidget>(form, "PageControl1")->setCurrentIndex(0);
        if (pickFirst) pick(form, QStringLiteral("客厅"));  // 大厅 of initdb has no operators
        if (!box.isEmpty()) type(form, box.toLatin1().constData(), typed);
        // A yes stands ready for the delete confirmation, so a refusal in the delete rows cannot
        // be mistaken for a declined question.
        world.prompter().answer({true});
        press(form, button.toLatin1().constData());

        QCOMPARE(world.prompter().lastText(), shown);
        QCOMPARE(int(world.prompter().boxes().back().kind), kind);
        QVERIFY(listTabIsClear(form));
        // Both rooms must still be there under their old names, which shows that no refused rename
        // or delete went through.
        QCOMPARE(names(list(form)), (QStringList{QStringLiteral("大厅"), QStringLiteral("客厅")}));
    }

    // initdb's hall has no operators: it is changed like any room, and the status line says so.
    void aRoomWithoutOperatorsIsChangedAndTheStatusLineSaysSo() {
        DesktopWorld world;
        admin::TChannelSetForm& form = world.desktop().channels();
        form.showPage(0);
        pick(form, QStringLiteral("大厅"));
        QCOMPARE(text(form, "EdtChannelOp"), QString());
        type(form, "MmChannelTipic", QStringLiteral("新的主题"));
        press(form, "BtnCurEdit");
        QVERIFY(world.prompter().boxes().empty());
        QCOMPARE(child<QLabel>(form, "StatusLine")->text(), QStringLiteral("已保存频道信息：大厅"));
        // Picking again reads the stored record back, since the save has emptied the fields.
        pick(form, QStringLiteral("大厅"));
        QCOMPARE(child<QPlainTextEdit>(form, "MmChannelTipic")->toPlainText(), QStringLiteral("新的主题"));
        QCOMPARE(text(form, "EdtChannelOp"), QString());  // no "#" of nobody added

        child<QCheckBox>(form, "Kick")->setChecked(false);
        press(form, "Button1");
        QCOMPARE(child<QLabel>(form, "StatusLine")->text(), QStringLiteral("已保存频道权限：大厅"));
        type(form, "EdtChannelName", QString());
        press(form, "BtnCurEdit");  // nothing picked after the reload
        // The refusal wipes the line, so the message of the earlier save does not linger beside
        // it.
        QVERIFY(child<QLabel>(form, "StatusLine")->text().isEmpty());
    }

    // Tests both sides of the limit: 1001 is refused and 1000 is stored.
    void theMaximumMayEqualMaxRoomUsersAndNoMore() {
        DesktopWorld world;
        admin::TChannelSetForm& form = world.desktop().channels();
        form.showPage(0);
        pick(form, QStringLiteral("大厅"));
        type(form, "EdtChannelOp", QStringLiteral("ann#"));
        type(form, "edtmaxuser", QStringLiteral("1001"));
        press(form, "BtnCurEdit");
        QCOMPARE(world.prompter().lastText(),
                 QStringLiteral("单位房间用户数量不能超过系统最大支持数目！\r\r此版本单位房间支持最大在线人数为1000！"));
        QVERIFY(listTabIsClear(form, true));
        QCOMPARE(text(form, "edtmaxuser"), QStringLiteral("1000"));  // alone shows a value

        pick(form, QStringLiteral("大厅"));
        type(form, "edtmaxuser", QStringLiteral("1000"));
        type(form, "EdtChannelOp", QStringLiteral("ann|bob"));
        // Drops the box of the 1001 refusal, which would make the count two.
        world.prompter().clear();
        press(form, "BtnCurEdit");
        QVERIFY(onlyUnregisteredWarning(world.prompter(), QStringLiteral("ann、bob")));
        pick(form, QStringLiteral("大厅"));
        QCOMPARE(text(form, "edtmaxuser"), QStringLiteral("1000"));
        // Typed as "ann|bob": the form turns '|' into '#' and ends the last name with one as well.
        QCOMPARE(text(form, "EdtChannelOp"), QStringLiteral("ann#bob#"));
    }

    void renameShowsTheNewNameAndPermissionsAreStored() {
        DesktopWorld world;
        admin::TChannelSetForm& form = world.desktop().channels();
        form.showPage(0);
        pick(form, QStringLiteral("大厅"));
        type(form, "EdtChannelOp", QStringLiteral("ann"));
        type(form, "EdtChannelName", QStringLiteral("大堂"));
        press(form, "BtnCurEdit");
        QCOMPARE(names(list(form)), QStringList{QStringLiteral("大堂")});
        QVERIFY(onlyUnregisteredWarning(world.prompter(), QStringLiteral("ann")));
        world.prompter().clear();

        pick(form, QStringLiteral("大堂"));
        child<QCheckBox>(form, "Kick")->setChecked(false);
        child<QCheckBox>(form, "PubSay")->setChecked(false);
        press(form, "Button1");
        QVERIFY(listTabIsClear(form));
        pick(form, QStringLiteral("大堂"));
        // Checks all eight after unticking two, which catches a permission stored in another's
        // place as well as one not stored.
        for (const char* box : kChecks) {
            const bool off = QByteArray(box) == "Kick" || QByteArray(box) == "PubSay";
            QCOMPARE(child<QCheckBox>(form, box)->isChecked(), !off);
        }
        // Saving permissions raises no warning, although the room's operator ann is still
        // unregistered.
        QVERIFY(world.prompter().boxes().empty());
    }

    void addingARoomAndDeletingIt() {
        DesktopWorld world;
        admin::TChannelSetForm& form = world.desktop().channels();
        form.showPage(1);
        QCOMPARE(child<QTabWidget>(form, "PageControl1")->currentIndex(), 1);
        press(form, "Button2");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("频道名称和主题和管理员不能为空!"));
        type(form, "Edit2", QStringLiteral("大厅"));
        type(form, "Edit4", QStringLiteral("ann#bob"));
        child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("又一个"));
        press(form, "Button2");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("频道已经存在！"));
        QCOMPARE(text(form, "Edit2"), QStringLiteral("大厅"));  // kept for a correction

        // Only the name is typed anew. The operators and topic are those of the refused attempt;
        // had they been lost, the box about empty fields would come instead.
        type(form, "Edit2", QStringLiteral("茶室"));
        world.prompter().clear();
        press(form, "Button2");
        QVERIFY(onlyUnregisteredWarning(world.prompter(), QStringLiteral("ann、bob")));
        QCOMPARE(text(form, "Edit2"), QString());
        QCOMPARE(text(form, "Edit4"), QString());
        QCOMPARE(names(list(form)), (QStringList{QStringLiteral("大厅"), QStringLiteral("茶室")}));
        child<QTabWidget>(form, "PageControl1")->setCurrentIndex(0);
        pick(form, QStringLiteral("茶室"));
        QCOMPARE(text(form, "EdtChannelOp"), QStringLiteral("ann#bob#"));
        // The add tab was given no creator; the new room gets this one by itself.
        QCOMPARE(text(form, "Edit1"), QStringLiteral("系统管理员"));

        world.prompter().answer({false});
        press(form, "BtnCurCancel");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("确定删除这个频道?"));
        QCOMPARE(names(list(form)).size(), 2);
        // Declining keeps the room but still clears the tab, so it has to be picked again for the
        // second try.
        QVERIFY(listTabIsClear(form));
        pick(form, QStringLiteral("茶室"));
        world.prompter().answer({true});
        press(form, "BtnCurCancel");
        QCOMPARE(names(list(form)), QStringList{QStringLiteral("大厅")});
        QVERIFY(listTabIsClear(form));
    }

    // An operator list naming users nobody registered is stored as typed, and one warning
    // box names them; a list of registered users shows no box.
    void operatorsNobodyRegisteredAreStoredWithAWarning() {
        DesktopWorld world;
        {
            // quiet is declared ahead of db so that it outlives it. This module works on the
            // world's home folder and settings, where the form has to find roomop, and is gone
            // before the form is used.
            engine::NullView quiet;
            store::TDataMdl db(
                engine::noticesOn(quiet), [&world] { engine::NullView v; return store::ReadConfig(world.settings(), engine::noticesOn(v)); },
                [] { return std::string(); }, [&world] { return world.home(); });
            QVERIFY(db.ConnectDb());
            QVERIFY(db.AddUser("roomop", "pw", "127.0.0.1"));
        }
        admin::TChannelSetForm& form = world.desktop().channels();
        form.showPage(0);
        struct Edit {
            QString ops;
            QString warned;  // empty: no box at all
        };
        const Edit edits[] = {
            {QStringLiteral("roomop|helper|gone"), QStringLiteral("helper、gone")},
            {QStringLiteral("roomop#"), QString()},
        };
        for (const Edit& e : edits) {
            pick(form, QStringLiteral("大厅"));
            type(form, "EdtChannelOp", e.ops);
            world.prompter().clear();
            press(form, "BtnCurEdit");
            if (e.warned.isEmpty())
                QVERIFY2(world.prompter().boxes().empty(), qPrintable(e.ops));
            else
                QVERIFY2(onlyUnregisteredWarning(world.prompter(), e.warned), qPrintable(e.ops));
            pick(form, QStringLiteral("大厅"));
            // "roomop|helper|gone" reads back as "roomop#helper#gone#", while "roomop#" already
            // ends in '#' and gains none. The copy is needed because replace changes the string in
            // place and e is const.
            QCOMPARE(text(form, "EdtChannelOp"), QString(e.ops).replace(QLatin1Char('|'), QLatin1Char('#')) +
                                                     (e.ops.endsWith(QLatin1Char('#')) ? "" : "#"));
        }

        form.showPage(1);
        type(form, "Edit2", QStringLiteral("oproom"));
        type(form, "Edit4", QStringLiteral("roomop|helper"));
        child<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("t"));
        world.prompter().clear();
        press(form, "Button2");
        QVERIFY(onlyUnregisteredWarning(world.prompter(), QStringLiteral("helper")));
        QCOMPARE(names(list(form)), (QStringList{QStringLiteral("大厅"), QStringLiteral("oproom")}));
    }

    // Three controls for each of three dialogs; the tool buttons open page 0, the list.
    void theMenusAndToolButtonsOpenEachDialogOnItsPage_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("page");
        QTest::newRow("频道列表(&C)") << "C1" << "ChannelSetForm" << 0;
        QTest::newRow("增加频道(&I)") << "I1" << "ChannelSetForm" << 1;
        QTest::newRow("频道管理") << "SpeedButton3" << "ChannelSetForm" << 0;
        QTest::newRow("用户列表(&L)") << "L1" << "UserSetForm" << 0;
        QTest::newRow("增加用户 (&A)") << "A1" << "UserSetForm" << 1;
        QTest::newRow("用户管理") << "SpeedButton4" << "UserSetForm" << 0;
        QTest::newRow("当前管理员(&C)") << "C2" << "OpSetForm" << 0;
        QTest::newRow("增加管理员(&A)") << "A2" << "OpSetForm" << 1;
        QTest::newRow("管理员") << "SpeedButton5" << "OpSetForm" << 0;
    }
    void theMenusAndToolButtonsOpenEachDialogOnItsPage() {
        QFETCH(QString, control);
        QFETCH(QString, dialog);
        QFETCH(int, page);
        DesktopWorld world;
        admin::TmainForm& form = world.form();
        form.show();
        const auto dialogs = form.findChildren<QDialog*>(dialog);
        QCOMPARE(dialogs.size(), 1);  // one instance for the life of the program
        QDialog* opened = dialogs.first();
        auto* pages = child<QTabWidget>(*opened, "PageControl1");
        // Starts on the other page (1 - 0 is 1, 1 - 1 is 0), so a control that left the page alone
        // would fail.
        pages->setCurrentIndex(1 - page);
        for (int twice = 0; twice < 2; ++twice) {
            // The column holds menu actions and tool buttons alike; a name that is no QAction is
            // taken for a button.
            if (auto* action = form.findChild<QAction*>(control)) action->trigger();
            else QTest::mouseClick(child<QToolButton>(form, control.toLatin1().constData()), Qt::LeftButton);
            QVERIFY(opened->isVisible());
            // A dialog run by exec() would not return from the trigger until closed, and the test
            // would hang.
            QVERIFY(!opened->isModal());
            QCOMPARE(pages->currentIndex(), page);
            opened->close();
            QVERIFY(!opened->isVisible());
        }
        // Opening twice has made no second instance.
        QCOMPARE(form.findChildren<QDialog*>(dialog).size(), 1);
    }
};

VELORIN_DESKTOP_TEST(ChannelSetFormTest)

}  // namespace desktop_tests

#include "channel_set_form_test.moc"
