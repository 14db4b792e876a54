/*
 * Drives the dialogs for users and for system operators through their widgets, while the world's
 * prompter answers and records the message boxes. What the dialogs stored is checked through Look,
 * a second data module on the same database, and not only by what they show. Both dialogs work on
 * the same user records: an operator added in one appears in the other once that is shown again,
 * and withdrawing the rights keeps the user. The text of the last box is compared soon after a
 * press, because a later box takes its place.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "admin/qt_text.h"
#include "desktop_world.h"
#include "store/data_module.h"
#include "test_main.h"

namespace desktop_tests {
namespace {

// A wrong name or widget class ends the program here, so callers may use the pointer at once. The
// widget still belongs to the form.
template <class W>
W* child(QWidget& parent, const char* name) {
    auto* w = parent.findChild<W*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no widget %s", name);
    return w;
}

void type(QWidget& form, const char* box, const QString& text) { child<QLineEdit>(form, box)->setText(text); }
QString text(QWidget& form, const char* box) { return child<QLineEdit>(form, box)->text(); }
void press(QWidget& form, const char* name) { QTest::mouseClick(child<QPushButton>(form, name), Qt::LeftButton); }

// Returns the rows in the order shown, so comparing the result checks the order as well as the
// names.
QStringList names(QWidget& form, const char* list) {
    auto* box = child<QListWidget>(form, list);
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->item(i)->text();
    return out;
}

// The users' dialog with the users added through its own add page.
void addUsers(DesktopWorld& world, std::initializer_list<std::pair<QString, bool>> users) {
    admin::TUserSetForm& form = world.desktop().users();
    form.showPage(1);
    for (const auto& [name, op] : users) {
        type(form, "Edit1", name);
        // The password follows from the name: ann gets "pw of ann". Tests can so tell the first
        // password from one typed later.
        type(form, "Edit4", QStringLiteral("pw of ") + name);
        child<QCheckBox>(form, "CheckBox1")->setChecked(op);
        press(form, "Button1");
        // Uses qFatal because QVERIFY would only return from this helper, and the calling test
        // would go on without its users.
        if (world.prompter().lastText() != QStringLiteral("成功将用户加入数据库!")) qFatal("%s not added", qPrintable(name));
    }
    // Drops the success boxes, so that boxes().front() in a test is the first box the test itself
    // caused.
    world.prompter().clear();
    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(0);
}

// A module of the test's own on the same database, to look at what the dialogs stored.
struct Look {
    // Must stay before db: members are built in the order of their declaration, and an argument of
    // db's constructor is made from quiet.
    engine::NullView quiet;
    store::TDataMdl db;
    // The functions given to db hold a reference to the world, so a Look must not outlive it. The
    // tests declare it after the world, and it is therefore destroyed first.
    explicit Look(DesktopWorld& world)
        : db(engine::noticesOn(quiet), [&world] { engine::NullView v; return store::ReadConfig(world.settings(), engine::noticesOn(v)); },
             [] { return std::string(); }, [&world] { return world.home(); }) {
        if (!db.ConnectDb()) qFatal("cannot open the database");
    }
};

}  // namespace

class UserSetFormTest : public QObject {
    Q_OBJECT

private slots:
    void addingAUserStoresAHashedPasswordAndReloads() {
        DesktopWorld world;
        admin::TUserSetForm& form = world.desktop().users();
        form.showPage(1);
        press(form, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("用户名称和密码不能为空!"));
        QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Error);
        type(form, "Edit1", QStringLiteral("小明"));
        // The quote and the percent sign would break or change a password pasted into an SQL text
        // or used as a format string. CheckPassword below must accept it unchanged.
        type(form, "Edit4", QStringLiteral("it's 100%"));
        press(form, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("成功将用户加入数据库!"));
        QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Information);
        QCOMPARE(names(form, "ListBox1"), QStringList{QStringLiteral("小明")});
        QCOMPARE(text(form, "Edit1"), QString());

        // CheckBox1 is not ticked, so a name already taken is simply refused. With the tick the
        // dialog would ask whether to promote the user, as a later test shows.
        type(form, "Edit1", QStringLiteral("小明"));
        type(form, "Edit4", QStringLiteral("other"));
        press(form, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("用户已经存在！"));
        type(form, "Edit1", QStringLiteral("a|b"));
        type(form, "Edit4", QStringLiteral("pw"));
        press(form, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("名称不能含有控制字符，也不能含有 < > & \" ' | 这些字符！"));

        Look look(world);
        QVERIFY(look.db.CheckPassword(gbk("小明"), "it's 100%"));
        // The refused second add must not have replaced the first password.
        QVERIFY(!look.db.CheckPassword(gbk("小明"), "other"));
        QVERIFY(!look.db.IsSystemOp(gbk("小明")));
        const auto pwd = look.db.OpenQuery("SELECT pwd FROM userdata");
        QVERIFY(pwd && pwd->rows.size() == 1);
        // Reads the column itself, because CheckPassword would also succeed with passwords stored
        // as plain text. rfind with position 0 looks only at the start, so this asks whether the
        // value begins with the Argon2id mark.
        QVERIFY(pwd->rows[0][0]->rfind("$argon2id$", 0) == 0);
    }

    void selectingAUserShowsTheRecordAndANewPasswordIsStored() {
        DesktopWorld world;
        addUsers(world, {{QStringLiteral("ann"), false}});
        Look look(world);
        // Writes an entry for ann straight into the database, which gives the dialog an address
        // and times to show without a chat login.
        look.db.RecordEntry("ann", "10.0.0.7");
        admin::TUserSetForm& form = world.desktop().users();
        // The entry was written behind the dialog's back, so the dialog is activated again before
        // a row is chosen.
        form.FormActivate();
        child<QListWidget>(form, "ListBox1")->setCurrentRow(0);
        QCOMPARE(text(form, "Edit3"), QStringLiteral("ann"));
        QCOMPARE(text(form, "Edit2"), QString());
        QCOMPARE(text(form, "LastIP"), QStringLiteral("10.0.0.7"));
        QCOMPARE(text(form, "CurScore"), QStringLiteral("0"));
        QVERIFY(!text(form, "LoginTime").isEmpty());
        QVERIFY(!text(form, "LastTime").isEmpty());

        // Edit3 holds the name but Edit2 is empty, and an empty new password is refused; it does
        // not mean "keep the old one".
        press(form, "Button2");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("用户名称和密码不能为空!"));
        child<QListWidget>(form, "ListBox1")->setCurrentRow(0);
        type(form, "Edit2", QStringLiteral("new pw"));
        press(form, "Button2");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("成功修改用户信息!"));
        QVERIFY(look.db.CheckPassword("ann", "new pw"));
        // The old password must stop working, not merely the new one start.
        QVERIFY(!look.db.CheckPassword("ann", "pw of ann"));
        QCOMPARE(text(form, "Edit2"), QString());  // never shown again

        // The change goes by the name in Edit3 and not by a row of the list, which is how an
        // unknown name can get as far as this error.
        type(form, "Edit3", QStringLiteral("nobody"));
        type(form, "Edit2", QStringLiteral("x"));
        press(form, "Button2");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("没有这个用户"));
        QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Error);
    }

    void deletingAndFinding() {
        DesktopWorld world;
        // The order matters: bobby is added before bob. Searching for "bob" accepts a name that
        // merely contains it and stops at the first match, so it selects bobby in row 1 although
        // bob in row 2 matches exactly.
        addUsers(world, {{QStringLiteral("ann"), false}, {QStringLiteral("bobby"), false}, {QStringLiteral("bob"), false}});
        admin::TUserSetForm& form = world.desktop().users();
        auto* list = child<QListWidget>(form, "ListBox1");

        // No row is selected yet, so the dialog asks for one and does not come to the question
        // about deleting.
        press(form, "Button5");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("先选择用户！"));
        QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Plain);

        press(form, "Button6");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("请先填写要查找的人的名称！"));
        type(form, "Find", QStringLiteral("zed"));
        press(form, "Button6");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("没有发现这个用户!"));
        QCOMPARE(text(form, "Find"), QStringLiteral("zed"));  // kept
        type(form, "Find", QStringLiteral("bob"));
        press(form, "Button6");
        QCOMPARE(list->currentRow(), 1);  // bobby comes first
        QCOMPARE(text(form, "Edit3"), QStringLiteral("bobby"));

        // The answer is set before the press, because the question is asked and answered while the
        // click is being handled.
        world.prompter().answer({false});
        press(form, "Button5");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("确定删除这个用户的信息吗?"));
        QCOMPARE(names(form, "ListBox1").size(), 3);
        // Even a refused deletion clears the selection.
        QCOMPARE(list->currentRow(), -1);

        // Find still holds "bob", so this selects bobby again. Without it the next press would
        // only ask to select a user first.
        press(form, "Button6");
        world.prompter().answer({true});
        press(form, "Button5");
        // The selected row is deleted, not the name searched for: bob stays.
        QCOMPARE(names(form, "ListBox1"), (QStringList{QStringLiteral("ann"), QStringLiteral("bob")}));
        QCOMPARE(list->currentRow(), -1);
        QCOMPARE(text(form, "Edit3"), QString());
        for (const char* box : {"LoginTime", "LastTime", "CurScore", "LastIP"}) QCOMPARE(text(form, box), QString());
        QCOMPARE(child<QLabel>(form, "StatusLine")->text(), QStringLiteral("已删除用户：bobby"));
    }

    // A tick left from one add would make the next user a system operator unasked.
    void theAddPageIsClearedAfterASuccess() {
        DesktopWorld world;
        admin::TUserSetForm& form = world.desktop().users();
        form.showPage(1);
        type(form, "Edit1", QStringLiteral("ann"));
        type(form, "Edit4", QStringLiteral("pw"));
        child<QCheckBox>(form, "CheckBox1")->setChecked(true);
        press(form, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("成功将用户加入数据库!"));
        QCOMPARE(text(form, "Edit1"), QString());
        QCOMPARE(text(form, "Edit4"), QString());
        QVERIFY(!child<QCheckBox>(form, "CheckBox1")->isChecked());
    }

    // Adding an operator under a registered name offers to promote that user instead.
    void anExistingUserIsPromotedWhenTheQuestionIsAnsweredOk_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("ok");
        QTest::newRow("operator dialog, OK") << "operators" << true;
        QTest::newRow("operator dialog, Cancel") << "operators" << false;
        QTest::newRow("user dialog with the tick, OK") << "users" << true;
    }
    void anExistingUserIsPromotedWhenTheQuestionIsAnsweredOk() {
        QFETCH(QString, dialog);
        QFETCH(bool, ok);
        DesktopWorld world;
        // dan starts as a plain user with the password "pw of dan". The "other" typed below
        // belongs to the attempt to add him and must not replace it.
        addUsers(world, {{QStringLiteral("dan"), false}});
        world.prompter().answer({ok});
        if (dialog == QStringLiteral("operators")) {
            admin::TOpSetForm& ops = world.desktop().operators();
            ops.showPage(1);
            type(ops, "Edit5", QStringLiteral("dan"));
            type(ops, "Edit6", QStringLiteral("other"));
            press(ops, "Button1");
        } else {
            admin::TUserSetForm& users = world.desktop().users();
            users.showPage(1);
            type(users, "Edit1", QStringLiteral("dan"));
            type(users, "Edit4", QStringLiteral("other"));
            child<QCheckBox>(users, "CheckBox1")->setChecked(true);
            press(users, "Button1");
            QVERIFY(!child<QCheckBox>(users, "CheckBox1")->isChecked());
        }
        // addUsers has emptied the record, so the first box is the question. After OK a success
        // box follows it; after Cancel the question is also the last box.
        const auto& boxes = world.prompter().boxes();
        QVERIFY(!boxes.empty());
        QCOMPARE(boxes.front().text, QStringLiteral("用户已经存在！\r\r要将这个用户设为系统管理员吗？"));
        QCOMPARE(world.prompter().lastText(), ok ? QStringLiteral("成功将用户设为系统管理员!") : boxes.front().text);
        Look look(world);
        QCOMPARE(look.db.IsSystemOp("dan"), ok);
        QVERIFY(look.db.CheckPassword("dan", "pw of dan"));  // the password stays the user's own
    }

    // The operators' dialog reads its list when it is shown, so a change made in the users' dialog
    // appears there only after the next showPage. Its own changes, such as the withdrawal below,
    // show at once.
    void anOperatorAddedHereShowsInTheOperatorDialogAndWithdrawingKeepsTheUser() {
        DesktopWorld world;
        admin::TOpSetForm& ops = world.desktop().operators();
        ops.showPage(0);
        // The list is "listbox1" in this dialog and "ListBox1" in the users' dialog. findChild
        // compares names exactly, so mixing them up ends in qFatal.
        QCOMPARE(names(ops, "listbox1"), QStringList{});
        addUsers(world, {{QStringLiteral("ann"), true}, {QStringLiteral("bob"), false}});
        QCOMPARE(names(ops, "listbox1"), QStringList{});  // not active since
        ops.showPage(0);
        QCOMPARE(names(ops, "listbox1"), QStringList{QStringLiteral("ann")});

        // Nothing is selected yet, so Edit1 is empty and the press is refused for want of a name.
        press(ops, "BtnEdit");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("用户名称不能为空!"));
        child<QListWidget>(ops, "listbox1")->setCurrentRow(0);
        QCOMPARE(text(ops, "Edit1"), QStringLiteral("ann"));
        QVERIFY(!text(ops, "Edit2").isEmpty());
        // The box is filled by choosing a row and cannot be typed into, so the name whose rights
        // are withdrawn comes from the list.
        QVERIFY(child<QLineEdit>(ops, "Edit1")->isReadOnly());
        press(ops, "BtnEdit");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("成功取消ann管理员权限!"));
        QCOMPARE(names(ops, "listbox1"), QStringList{});
        QCOMPARE(text(ops, "Edit1"), QString());

        admin::TUserSetForm& users = world.desktop().users();
        users.showPage(0);
        QCOMPARE(names(users, "ListBox1"), (QStringList{QStringLiteral("ann"), QStringLiteral("bob")}));
        Look look(world);
        QVERIFY(!look.db.IsSystemOp("ann"));
        // Withdrawing takes away the operator's mark alone: the record stays, and its password
        // still works.
        QVERIFY(look.db.CheckPassword("ann", "pw of ann"));
    }

    // A missing password keeps the typed name, so that only the password has to be added. Once the
    // name itself has been dealt with, by success or because it is already an operator, the name
    // box is emptied.
    void addingAnOperatorEmptiesItsBoxesAddedOrNot() {
        DesktopWorld world;
        admin::TOpSetForm& ops = world.desktop().operators();
        ops.showPage(1);
        type(ops, "Edit5", QStringLiteral("cat"));
        press(ops, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("用户名称和密码不能为空!"));
        QCOMPARE(text(ops, "Edit5"), QStringLiteral("cat"));  // kept
        type(ops, "Edit6", QStringLiteral("catpw"));
        press(ops, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("成功将管理员加入数据库!"));
        QCOMPARE(names(ops, "listbox1"), QStringList{QStringLiteral("cat")});
        QCOMPARE(text(ops, "Edit5"), QString());
        QCOMPARE(text(ops, "Edit6"), QString());
        // cat is an operator by now, so there is no question about promotion, only the statement
        // that the user is one already.
        type(ops, "Edit5", QStringLiteral("cat"));
        type(ops, "Edit6", QStringLiteral("again"));
        press(ops, "Button1");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("这个用户已经是系统管理员！"));
        QCOMPARE(text(ops, "Edit5"), QString());
        Look look(world);
        QVERIFY(look.db.IsSystemOp("cat"));
        // The password of the first add still holds; "again" was not stored.
        QVERIFY(look.db.CheckPassword("cat", "catpw"));
    }
};

VELORIN_DESKTOP_TEST(UserSetFormTest)

}  // namespace desktop_tests

#include "user_set_form_test.moc"
