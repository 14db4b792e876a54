#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "commands/push_texts.h"
#include "http/responses.h"
#include "support/command_world.h"

namespace {

using testing_support::CommandWorld;
using testing_support::formParams;
using Lines = std::vector<std::string>;

std::string gbk(const char* utf8) { return base::utf8ToGbk(utf8); }

// Time stamps differ from run to run; "<T>" stands for one.
Lines withoutTimes(const Lines& messages) {
    static const std::regex stamp("<font class=\"time\">\\(\\d\\d:\\d\\d:\\d\\d\\)</font>");
    Lines out;
    for (const auto& m : messages) out.push_back(std::regex_replace(m, stamp, "<T>"));
    return out;
}

std::string system(const std::string& notice) { return "system|" + notice; }

// lobby: ann (verified), bob (guest), cat (verified); hall: dan (verified).
// cat has filtered bob.
struct TalkWorld {
    CommandWorld world;
    std::shared_ptr<testing_support::FakeStream> ann, bob, cat, dan;

    TalkWorld(bool guestSay, bool pubSay) {
        world.addRoom("lobby", guestSay, pubSay);
        world.addRoom("hall");
        ann = world.join("lobby", "ann", "tann", true);
        bob = world.join("lobby", "bob", "tbob");
        cat = world.join("lobby", "cat", "tcat", true);
        dan = world.join("hall", "dan", "tdan", true);
        world.state.setFilterList("lobby", "tcat", "id-zed|id-bob|");
    }
};

struct Params {
    std::string action;
    std::string from;
    std::string to;
    std::string channel = "lobby";
    std::optional<std::string> whisper{};
};

TEST(Msg, OrderOfTestsAndWhoHearsWhat) {
    const std::string guestRefused = system(commands::notice::kGuestMayNotSpeak);
    const std::string noText = system(commands::notice::kEmptyLine);
    const std::string tidying = system(commands::notice::kPublicTalkTidying);
    const std::string publicOff = system(commands::notice::kPublicTalkOff);
    const std::string look = "|red|smile|f1|";
    struct Case {
        const char* name;
        bool guestSay;
        bool pubSay;
        Params params;
        Lines ann, bob, cat, dan;
    };
    const Case cases[] = {
        {"guest may not speak to the room", false, true, {"/msg hi", "tbob", ""}, {}, {guestRefused}, {}, {}},
        {"guest may not whisper either", false, true, {"/msg hi", "tbob", "id-ann"}, {}, {guestRefused}, {}, {}},
        {"verified chatter speaks where guests may not", false, true, {"/msg hi", "tann", ""},
         {"public|ann|id-ann|" + gbk("大家") + "|" + look + "hi<T>"}, {"public|ann|id-ann|" + gbk("大家") + "|" + look + "hi<T>"},
         {"public|ann|id-ann|" + gbk("大家") + "|" + look + "hi<T>"}, {}},
        {"no text", true, true, {"/msg", "tann", ""}, {noText}, {}, {}, {}},
        {"empty text", true, true, {"/msg ", "tann", "id-cat"}, {noText}, {}, {}, {}},
        {"only the first word is the line", true, true, {"/msg one two", "tann", "id-cat"},
         {"selfback|id-cat|cat|one<T>" + look}, {}, {"toyou|id-ann|ann|one<T>" + look}, {}},
        {"public talk off: to the room", true, false, {"/msg hi", "tann", ""}, {tidying}, {}, {}, {}},
        {"public talk off: addressed in public", true, false, {"/msg hi", "tann", "id-cat", "lobby", "no"}, {publicOff},
         {}, {}, {}},
        {"public talk off: a whisper still goes", true, false, {"/msg hi", "tann", "id-cat", "lobby", "yes"},
         {"selfback|id-cat|cat|hi<T>" + look + "yes"}, {}, {"toyou|id-ann|ann|hi<T>" + look + "yes"}, {}},
        {"addressed in public reaches the room", true, true, {"/msg hi", "tann", "id-cat", "lobby", "no"},
         {"public|ann|id-ann|cat|id-cat" + look + "hi<T>"}, {"public|ann|id-ann|cat|id-cat" + look + "hi<T>"},
         {"public|ann|id-ann|cat|id-cat" + look + "hi<T>"}, {}},
        {"filtered sender: whisper", true, true, {"/msg hi", "tbob", "id-cat"},
         {}, {system("cat" + gbk("已经将你屏蔽！你的话他看不到！"))}, {}, {}},
        {"filtered sender: addressed in public", true, true, {"/msg hi", "tbob", "id-cat", "lobby", "no"},
         {}, {system("cat" + gbk("已经将你屏蔽！你的话他看不到！"))}, {}, {}},
        {"filtered sender: the room still hears him", true, true, {"/msg hi", "tbob", ""},
         {"public|bob|id-bob|" + gbk("大家") + "|" + look + "hi<T>"}, {"public|bob|id-bob|" + gbk("大家") + "|" + look + "hi<T>"},
         {"public|bob|id-bob|" + gbk("大家") + "|" + look + "hi<T>"}, {}},
        {"empty channel: a whisper finds the addressee anywhere", true, true, {"/msg hi", "tann", "id-dan", ""},
         {"selfback|id-dan|dan|hi<T>" + look}, {}, {}, {"toyou|id-ann|ann|hi<T>" + look}},
        {"empty channel: public talk is off", true, true, {"/msg hi", "tann", "", ""}, {tidying}, {}, {}, {}},
        {"empty channel: guests may not speak", true, true, {"/msg hi", "tbob", "id-ann", ""}, {}, {guestRefused}, {}, {}},
    };
    for (const auto& c : cases) {
        TalkWorld talk(c.guestSay, c.pubSay);
        std::vector<std::pair<std::string, std::string>> values{
            {"action", c.params.action}, {"usertag", c.params.from}, {"tousertag", c.params.to},
            {"channel", c.params.channel}, {"color", "red"}, {"act", "smile"}, {"face", "f1"}};
        if (c.params.whisper) values.emplace_back("whisper", *c.params.whisper);
        auto connection = talk.world.run(formParams(values));

        EXPECT_EQ(withoutTimes(talk.ann->messages()), c.ann) << c.name;
        EXPECT_EQ(withoutTimes(talk.bob->messages()), c.bob) << c.name;
        EXPECT_EQ(withoutTimes(talk.cat->messages()), c.cat) << c.name;
        EXPECT_EQ(withoutTimes(talk.dan->messages()), c.dan) << c.name;
        EXPECT_EQ(connection->writes(), Lines{std::string(http::ShortHeader())}) << c.name;
    }
}

TEST(Msg, GoneSenderAndGoneAddresseeAreAlsoToldOnTheRequest) {
    TalkWorld talk(true, true);
    auto gone = talk.world.run(formParams({{"action", "/msg hi"}, {"usertag", "tnobody"}, {"channel", "lobby"}}));
    auto writes = gone->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], http::ShortHeader());
    EXPECT_EQ(writes[2].find(gbk("<script language=javascript>alert(\"你已经掉线，请刷新页面！\");</script>")), 0u);

    talk.dan->drop();
    auto left = talk.world.run(
        formParams({{"action", "/msg hi"}, {"usertag", "tann"}, {"tousertag", "id-dan"}, {"channel", ""}}));
    writes = left->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], http::ShortHeader());
    EXPECT_EQ(writes[2].find(gbk("<script language=javascript>top.alert(\"【提示】您说话的对象已经不在聊天室！！\");</script>")),
              0u);
    EXPECT_EQ(talk.ann->messages(), Lines{system(commands::notice::kAddresseeGone)});
    EXPECT_TRUE(talk.bob->lines().empty());
    EXPECT_FALSE(left->isOpen());
}

TEST(Msg, ChatterSuppliedTextIsEscapedExactlyOnceForEveryMember) {
    TalkWorld talk(true, true);
    const std::string said = "\"hi\"<b>" + gbk("你好") + "</b>&#20320;a|b\x81\x5C";
    talk.world.run(formParams({{"action", "/msg " + said}, {"usertag", "tann"}, {"channel", "lobby"},
                               {"color", "red|x"}, {"act", "<i>"}, {"face", "'"}}));
    const std::string line = "public|ann|id-ann|" + gbk("大家") + "||red&#124;x|&lt;i&gt;|&#39;|&quot;hi&quot;&lt;b&gt;" +
                             gbk("你好") + "&lt;/b&gt;&#20320;a&#124;b\x81\x5C<T>";
    for (const auto* member : {&talk.ann, &talk.bob, &talk.cat})
        EXPECT_EQ(withoutTimes((*member)->messages()), Lines{line});
    EXPECT_TRUE(talk.dan->lines().empty());
}

TEST(Msg, WhisperFieldsAreEscapedAndReachOnlyTheTwo) {
    TalkWorld talk(true, true);
    talk.world.run(formParams({{"action", "/msg <script>"}, {"usertag", "tann"}, {"tousertag", "id-cat"},
                               {"channel", "lobby"}, {"whisper", "y|es"}, {"color", "c"}, {"act", "a"}, {"face", "f"}}));
    EXPECT_EQ(withoutTimes(talk.ann->messages()), Lines{"selfback|id-cat|cat|&lt;script&gt;<T>|c|a|f|y&#124;es"});
    EXPECT_EQ(withoutTimes(talk.cat->messages()), Lines{"toyou|id-ann|ann|&lt;script&gt;<T>|c|a|f|y&#124;es"});
    EXPECT_TRUE(talk.bob->lines().empty());
    EXPECT_TRUE(talk.dan->lines().empty());
}

}  // namespace
