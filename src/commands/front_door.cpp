#include "commands/front_door.h"

#include "base/chat_text.h"
#include "base/js_string.h"
#include "base/name_limit.h"
#include "engine/entry_rules.h"
#include "engine/public_id.h"
#include "commands/push_texts.h"
#include "commands/front_door_texts.h"
#include "http/get_file.h"
#include "http/responses.h"
#include "http/send_port.h"
#include "http/templates.h"

namespace commands {
namespace {

constexpr CommandRow kFrontDoor[] = {
    {"/register", &registerAction, false},
    {"/userlist", &userListAction, false},
    {"/login", &loginAction, false},
    {"/getfile", &getFileCommand, false},
};

std::string inDoubleQuotes(std::string_view value) { return base::escapeJsString(value, '"'); }

void addVariable(std::string& block, std::string_view name, std::string_view value) {
    block += "var ";
    block += name;
    block += "=\"";
    block += inDoubleQuotes(value);
    block += "\";\r";
}

// A password check pushed out of the full queue unhashed.
void tooManyChecks(http::Connection& connection) { http::SendErrorPage(connection, texts::kTooManyPasswordChecks); }

}  // namespace

CommandFamily frontDoorCommands() { return kFrontDoor; }

void registerAction(CommandContext& c) {
    // An empty name or password would squat the name: a registered name without a
    // password can never be proved, so nobody could use it. A name the entry rules
    // refuse could never be used either.
    if (c.words.size() < 3 || c.words[1].empty() || c.words[2].empty() || !base::isAcceptableName(c.words[1])) {
        http::SendErrorPage(c.connection, texts::kRegisterEmpty);
        return;
    }
    if (base::isNickNameTooLong(c.words[1])) {
        http::SendErrorPage(c.connection, texts::kRegisterNameTooLong);
        return;
    }
    // The database and the hash run on the slow pool, so that no worker of the listen
    // port waits for them; the hash waits its turn with the other password checks.
    c.answerAfterHash([parts = c.server, name = c.words[1], password = c.words[2]](http::Connection& connection) {
        // A look-alike of a registered name would pass for that user in every list.
        if (parts.database.UserExists(name) || parts.database.RegisteredNameFolding(name)) {
            http::SendErrorPage(connection, texts::kRegisterTakenHead + inDoubleQuotes(name) + texts::kRegisterTakenTail);
            return;
        }
        // Storing a password costs a full hash, like checking one: the same budget.
        engine::PasswordBudget::Permit permit;
        if (parts.passwordBudget && !(permit = parts.passwordBudget->tryAcquire(connection.remoteIp()))) {
            http::SendErrorPage(connection, texts::kTooManyPasswordChecks);
            return;
        }
        if (parts.database.AddUser(name, password, connection.remoteIp()))
            http::SendErrorPage(connection, texts::kRegisteredHead + inDoubleQuotes(name) + texts::kRegisteredTail);
        else
            http::SendErrorPage(connection, texts::kRegisterFailed);
    }, tooManyChecks);
}

void userListAction(CommandContext& c) {
    if (c.words.size() < 2) {
        http::SendErrorPage(c.connection, texts::kUserListNoRoom);
        return;
    }
    const std::string list = c.server.state.MakeUserList(c.words[1]);
    std::string message(texts::kUserListHead);
    message += base::escapeJsString(list, '\'');
    message += texts::kUserListTail;
    http::SendErrorPage(c.connection, message);
}

std::string initInfoBlock(std::string_view tag, std::string_view user, std::string_view password,
                          std::string_view channel, std::string_view sex, int sendPort) {
    std::string block;
    addVariable(block, "usertag", tag);
    addVariable(block, "user", user);
    addVariable(block, "password", password);
    addVariable(block, "channel", channel);
    addVariable(block, "sex", sex);
    block += '\r';
    addVariable(block, "port", std::to_string(sendPort));
    addVariable(block, "userid", engine::publicIdOf(tag));
    return block;
}

namespace {

// What the chat page of a log-in is made of, copied out of the request.
struct LoginPage {
    std::string user;
    std::string channel;
    std::string sex;
    std::filesystem::path templates;
};

void sendChatPage(engine::RoomStore& state, http::Connection& connection, const LoginPage& login,
                  engine::PendingLogin pending) {
    // The tag opens a stream only from the address that asked for it.
    const std::string tag = state.issueTag(std::move(pending), connection.remoteIp());
    if (tag.empty()) {
        http::SendErrorPage(connection, texts::kServerFullHead + inDoubleQuotes(state.homePage()) + texts::kServerFullTail);
        return;
    }
    const int sendPort = state.sendPort();
    const std::shared_ptr<const std::string> page = http::SharedTemplate(login.templates, texts::kChatPage);
    if (page->empty()) {
        http::SendErrorPage(connection, texts::kNoChatPage);
        return;
    }
    const std::string block = initInfoBlock(tag, login.user, "", login.channel, login.sex, sendPort);
    // Header and page in one write: one send, and no wait for the first one's acknowledgement.
    std::string answer = http::MakeHeader("text/html", "");
    http::AppendReplacingAll(answer, *page, texts::kInitInfoMarker, block);
    connection.write(answer);
    connection.close();
}

}  // namespace

void loginAction(CommandContext& c) {
    engine::RoomStore& state = c.server.state;
    // Before anything else, so that a flood of log-ins from one address costs next to nothing.
    if (c.server.loginRate && !c.server.loginRate->take(c.connection.remoteIp())) {
        http::SendErrorPage(c.connection, texts::kTooManyLogins);
        return;
    }
    if (state.OnlineCount() >= state.maxOnline()) {
        http::SendErrorPage(c.connection, texts::kServerFullHead + inDoubleQuotes(state.homePage()) + texts::kServerFullTail);
        return;
    }
    LoginPage login{c.user, c.channel, c.sex, c.templateFolder()};
    std::string user = http::trimValue(c.user);
    std::string password = http::trimValue(c.param("password"));
    // A name the entry rules will drop costs no password check; one beyond the page's
    // length is checked only when registered (checkPasswordAtLogin asks), so that a name
    // stored before the limit still logs in.
    if (password.empty() || !base::isAcceptableName(user)) {
        sendChatPage(state, c.connection, login, {std::move(user), false});
        return;
    }
    // The password is checked here, once, and only the outcome waits with the tag: the
    // page and the stream's address never hold it. The hash runs on the slow pool, so
    // that no worker of the listen port waits for it; it waits its turn with the other
    // password checks.
    c.answerAfterHash([parts = c.server, login = std::move(login), user = std::move(user),
                       password = std::move(password)](http::Connection& connection) {
        const engine::LoginCheck check =
            engine::checkPasswordAtLogin(parts.database, parts.passwordBudget, connection.remoteIp(), user, password);
        if (check == engine::LoginCheck::Throttled) {
            http::SendErrorPage(connection, texts::kTooManyPasswordChecks);
            return;
        }
        // A wrong password is no refusal: the stream enters as the entry rules say, under
        // a guest name.
        sendChatPage(parts.state, connection, login, {user, check == engine::LoginCheck::Verified});
    }, tooManyChecks);
}

void getFileCommand(CommandContext& c) { http::getFileAction(c.connection, c.words, c.templateFolder()); }

}  // namespace commands
