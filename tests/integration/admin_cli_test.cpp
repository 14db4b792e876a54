// velorin-server room|user|sysop as processes: output, exit codes, passwords from a pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "engine/engine_view.h"
#include "store/data_module.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// A program folder with a fresh orlu.asa, and settings of its own.
class ToolWorld {
public:
    ToolWorld() {
        const ToolRun init = run({"initdb"});
        if (init.code != 0) throw std::runtime_error("initdb failed: " + init.err);
        run({"config", "show"});  // the first run, and its messages
    }

    // Bounded: a tool that has not ended after ten seconds is killed and reads as -1.
    ToolRun run(const std::vector<std::string>& args, const std::string& input = "") const {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
        std::vector<std::string> argv = {VELORIN_SERVER_BIN, "--home", m_home.path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("VELORIN_", 0) != 0) env.emplace_back(*e);
        env.push_back("VELORIN_CONFIG_DIR=" + (m_config.path() / "velorin").string());
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            if (::chdir(m_work.path().c_str()) != 0) ::_exit(126);
            ::execve(argv[0].c_str(), argvOf(argv).data(), argvOf(env).data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {}
        ::close(in[1]);

        ToolRun result;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* texts[2] = {&result.out, &result.err};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int open = 2;
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            if (::poll(fds, 2, 200) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        for (const pollfd& p : fds)
            if (p.fd >= 0) ::close(p.fd);
        if (open > 0) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.code = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    const std::filesystem::path& home() const { return m_home.path(); }

private:
    testing_support::TempDir m_home;
    testing_support::TempDir m_work;
    testing_support::TempDir m_config;
};

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(AdminCliTest, RoomCommandsPrintAlignedTextAndTellWhatChangedNothing) {
    ToolWorld world;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // a part of standard output; for failures, of the one error line
        std::string err = "";  // for successes, the whole of standard error
    };
    const auto unregistered = [](const char* name) {
        return std::string("room add: warning: operator ") + name +
               " is not a registered user; the entry gives nobody any right until a user of that name is registered\n";
    };
    const Case cases[] = {
        {{"room", "list"}, 0, "NAME  MAX   OWNER       OPERATORS  TOPIC\n大厅  1000  系统管理员             欢迎来到大厅\n"},
        {{"room", "add", "聊天室", "--topic", "说 \"100%\"", "--ops", "ann|bob"}, 0, "room 聊天室 added\n",
         unregistered("ann") + unregistered("bob")},
        {{"room", "add", "聊天室", "--topic", "again"}, 1, "a room named 聊天室 exists already"},
        {{"room", "add", "a<b>", "--topic", "t"}, 2, "holds a control character"},
        {{"room", "add", "r"}, 2, "--topic is missing"},
        {{"room", "set", "聊天室", "max", "1001"}, 2, "above MaxRoomUsers"},
        {{"room", "set", "聊天室", "max", "1000"}, 0, "room 聊天室: max = 1000\n"},
        {{"room", "set", "聊天室", "Kick", "0"}, 0, "room 聊天室: Kick = 0\n"},
        {{"room", "set", "聊天室", "Kick", "no"}, 2, "a permission is 1 or 0"},
        {{"room", "set", "聊天室", "colour", "red"}, 2, "unknown field \"colour\""},
        {{"room", "set", "聊天室", "name", "大厅"}, 1, "a room named 大厅 exists already"},
        {{"room", "set", "nowhere", "topic", "x"}, 1, "there is no room named nowhere"},
        {{"room", "show", "聊天室"},
         0,
         "name:        聊天室\nowner:       系统管理员\nops:         ann#bob#\ntopic:       说 \"100%\"\nmax:         1000\n"},
        {{"room", "show", "nowhere"}, 1, "there is no room named nowhere"},
        {{"room", "set", "聊天室", "name", "客厅"}, 0, "room 聊天室: name = 客厅\n"},
        {{"room", "delete", "聊天室"}, 1, "there is no room named 聊天室"},
        {{"room", "delete", "客厅"}, 0, "room 客厅 deleted\n"},
        {{"room"}, 2, "a command is missing"},
        {{"room", "frob"}, 2, "unknown command \"frob\""},
        {{"room", "show"}, 2, "expected 1 argument, got 0"},
    };
    for (const Case& c : cases) {
        const ToolRun r = world.run(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args) + "\nout: " + r.out + "\nerr: " + r.err);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_NE(r.out.find(c.out), std::string::npos);
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(lines(r.err), 1);
            EXPECT_NE(r.err.find(c.out), std::string::npos);
        }
    }
    const ToolRun shown = world.run({"room", "show", "大厅"});
    EXPECT_NE(shown.out.find("Kick:        1\n"), std::string::npos) << shown.out;
}

// Operators are optional for a change as for an add: initdb's hall has none, and a room
// added without --ops neither. A refusal names the one text that is wrong.
TEST(AdminCliTest, RoomsWithoutOperatorsCanBeChanged) {
    ToolWorld world;
    ASSERT_EQ(world.run({"room", "add", "open", "--topic", "t"}).code, 0);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string text;  // a part of the output, or of the one error line
    };
    const Case cases[] = {
        {{"room", "set", "大厅", "topic", "新主题"}, 0, "room 大厅: topic = 新主题\n"},
        {{"room", "set", "大厅", "max", "500"}, 0, "room 大厅: max = 500\n"},
        {{"room", "set", "大厅", "Kick", "0"}, 0, "room 大厅: Kick = 0\n"},
        {{"room", "set", "open", "topic", "other"}, 0, "room open: topic = other\n"},
        {{"room", "set", "open", "max", "3000"}, 2, "above MaxRoomUsers"},
        {{"room", "set", "open", "topic", ""}, 2, "room set: the topic must not be empty ("},
        {{"room", "set", "open", "owner", ""}, 2, "room set: the owner must not be empty ("},
        {{"room", "set", "open", "ops", "ann"}, 0, "room open: ops = ann\n"},
        {{"room", "set", "open", "ops", ""}, 0, "room open: ops = \n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = world.run(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args) + "\nout: " + r.out + "\nerr: " + r.err);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.text), std::string::npos);
    }
    const ToolRun hall = world.run({"room", "show", "大厅"});
    EXPECT_NE(hall.out.find("topic:       新主题\n"), std::string::npos) << hall.out;
    EXPECT_NE(hall.out.find("max:         500\n"), std::string::npos) << hall.out;
    EXPECT_NE(hall.out.find("Kick:        0\n"), std::string::npos) << hall.out;
}

// An operator list that names somebody nobody registered is stored as asked, with a
// warning per such name: the server would give the entry to nobody, and to whoever
// registers the name later.
TEST(AdminCliTest, OperatorListsNamingUnregisteredUsersAreStoredWithAWarning) {
    ToolWorld world;
    ASSERT_EQ(world.run({"user", "add", "roomop"}, "pw\n").code, 0);
    const std::string tail =
        " is not a registered user; the entry gives nobody any right until a user of that name is registered\n";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;  // the whole of standard error; every run succeeds
    };
    const Case cases[] = {
        {{"room", "add", "oproom", "--topic", "t", "--ops", "roomop#helper#"}, "",
         "room add: warning: operator helper" + tail},
        {{"room", "set", "oproom", "ops", "helper|gone|roomop"}, "",
         "room set: warning: operator helper" + tail + "room set: warning: operator gone" + tail},
        {{"room", "set", "oproom", "topic", "not the operators"}, "", ""},
        {{"user", "add", "helper"}, "pw\n", ""},
        {{"room", "set", "oproom", "ops", "helper#roomop#"}, "", ""},
        {{"room", "add", "open", "--topic", "t"}, "", ""},
    };
    for (const Case& c : cases) {
        const ToolRun r = world.run(c.args, c.input);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_NE(world.run({"room", "show", "oproom"}).out.find("ops:         helper#roomop#\n"), std::string::npos);
}

TEST(AdminCliTest, UsersGetTheirPasswordFromAPipeAndNeverFromTheCommandLine) {
    ToolWorld world;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{"user", "add", "ann", "--sysop"}, "ann's pw\n", 0, "system operator ann added\n"},
        {{"user", "add", "小明"}, "pw2\r\n", 0, "user 小明 added\n"},
        {{"user", "add", "ann"}, "x\n", 1, "a user named ann exists already"},
        {{"user", "add", "bob"}, "", 2, "no password on standard input"},
        {{"user", "add", "a|b"}, "pw\n", 2, "holds a control character"},
        {{"user", "add", "bob", "pw"}, "", 2, "expected 1 argument, got 2"},
        {{"sysop", "add", "cat"}, "catpw\n", 0, "system operator cat added\n"},
        {{"sysop", "list"}, "", 0, "NAME  REGISTERED"},
        {{"sysop", "remove", "cat"}, "", 0, "cat is no longer a system operator"},
        {{"sysop", "remove", "cat"}, "", 1, "cat is not a system operator"},
        {{"sysop", "remove", "nobody"}, "", 1, "there is no user named nobody"},
        {{"sysop", "add", "cat"}, "", 0, "user cat is now a system operator (password unchanged)\n"},
        {{"sysop", "add", "cat"}, "", 1, "cat is a system operator already"},
        {{"sysop", "add", "ann"}, "", 1, "ann is a system operator already"},
        {{"user", "passwd", "小明"}, "new pw\n", 0, "password of 小明 changed\n"},
        {{"user", "passwd", "nobody"}, "x\n", 1, "there is no user named nobody"},
        {{"user", "show", "ann"}, "", 0, "name:        ann\nsysop:       yes\n"},
        {{"user", "delete", "cat"}, "", 0, "user cat deleted\n"},
        {{"user", "delete", "cat"}, "", 1, "there is no user named cat"},
        {{"sysop", "frob"}, "", 2, "unknown command \"frob\""},
    };
    for (const Case& c : cases) {
        const ToolRun r = world.run(c.args, c.input);
        SCOPED_TRACE(testing::PrintToString(c.args) + "\nout: " + r.out + "\nerr: " + r.err);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_NE(r.out.find(c.out), std::string::npos);
        } else {
            EXPECT_EQ(lines(r.err), 1);
            EXPECT_NE(r.err.find(c.out), std::string::npos);
        }
    }
    const ToolRun list = world.run({"user", "list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out.rfind("NAME  SYSOP  REGISTERED", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\nann   yes    "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n小明  no     "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("cat"), std::string::npos) << list.out;

    // The passwords are stored as the log-in checks them.
    engine::NullView quiet;
    store::ChatServerCfg cfg;
    cfg.UseAccess = true;
    store::TDataMdl db(engine::noticesOn(quiet), [&] { return cfg; }, [] { return std::string(); }, [&] { return world.home(); });
    ASSERT_TRUE(db.ConnectDb());
    EXPECT_TRUE(db.CheckPassword("ann", "ann's pw"));
    EXPECT_TRUE(db.IsSystemOp("ann"));
    EXPECT_TRUE(db.CheckPassword(base::utf8ToGbk("小明"), "new pw"));
    EXPECT_FALSE(db.CheckPassword(base::utf8ToGbk("小明"), "pw2"));
    EXPECT_FALSE(db.IsSystemOp(base::utf8ToGbk("小明")));
}

}  // namespace
