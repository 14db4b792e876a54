// The load generators' own checks: a fault here would hide a server's fault, or invent one.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/latency_histogram.h"
#include "client/net.h"
#include "client/push_reader.h"
#include "client/redis_probe.h"

namespace {

using bench::StreamFramer;
using State = StreamFramer::State;

// The shortest opening that brings a push-line framer to the Lines state: status line, one header,
// the blank line, then the four head lines in order. The tests below cut or shorten it to reach
// the other states.
const std::string kHead = std::string(bench::detail::kStatusLine) + "Server: test\r\n\r\n" +
                          std::string(bench::detail::kHeadLines[0]) + std::string(bench::detail::kHeadLines[1]) +
                          std::string(bench::detail::kHeadLines[2]) + std::string(bench::detail::kHeadLines[3]);

// Wraps a text as one complete push line. The text must already be escaped, and the framer hands
// it back still escaped, which is why the tests compare messages with their backslashes in place.
std::string line(const std::string& escaped) {
    return std::string(bench::detail::kLineStart) + escaped + std::string(bench::detail::kLineEnd);
}

struct Fed {
    std::vector<std::string> messages;
    State state;
    std::size_t unfinished;
};

// Runs one fresh framer over the bytes in pieces and reports what it found. The cuts are absolute
// offsets in ascending order, since each piece runs from the previous cut to this one. A cut at 0
// or at the end makes an empty piece, and with no cuts the whole text goes in at once.
Fed feedInPieces(const std::string& bytes, const std::vector<std::size_t>& cuts,
                 bench::Framing framing = bench::Framing::PushLines) {
    StreamFramer framer(framing);
    Fed fed;
    std::size_t at = 0;
    // Copies each message into a string, so the result does not depend on how long the framer's
    // view stays valid.
    auto onMessage = [&](std::string_view m) { fed.messages.emplace_back(m); };
    for (const std::size_t cut : cuts) {
        framer.feed(std::string_view(bytes).substr(at, cut - at), onMessage);
        at = cut;
    }
    // The rest after the last cut is always fed, even when it is empty, so no test can lose the
    // tail of its stream.
    framer.feed(std::string_view(bytes).substr(at), onMessage);
    fed.state = framer.state();
    fed.unfinished = framer.unfinishedBytes();
    return fed;
}

// Escaped texts that look like the end of a line to a careless search.
const std::vector<std::string> kMessages = {
    "init|bob|no|no|127.0.0.1|room|topic",
    "public|bob|tag|x|||||it\\'s \\x3C/script> not the end\\')",
    "public|bob|tag|x|||||fanout.1.42.123456789.\\x3Cfont class=\"time\">(12:00:00)\\x3C/font>",
};

// Cuts the stream in two at each offset, both ends included, so each marker is split at each of
// its bytes at least once. A framer that only searched within the current piece would lose a line
// at some cut, and the assertion names that cut.
TEST(StreamFramer, FindsTheSameLinesWhereverTheBytesAreCut) {
    std::string stream = kHead;
    for (const auto& m : kMessages) stream += line(m);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const Fed fed = feedInPieces(stream, {cut});
        ASSERT_EQ(fed.state, State::Lines) << "cut at " << cut;
        ASSERT_EQ(fed.messages, kMessages) << "cut at " << cut;
        ASSERT_EQ(fed.unfinished, 0u) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    // Cuts at 1, 2, ... size - 1 give pieces of exactly one byte, so any state that must survive
    // from one feed to the next is carried across each byte.
    for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(feedInPieces(stream, everyByte).messages, kMessages);
}

// Pairs each kind of bad or partial stream with the state it must end in. The message count shows
// that lines completed before a fault still count, while nothing after it does: in "bytes between
// two lines" the first line is delivered and the second is not.
TEST(StreamFramer, TellsRefusalsAndBrokenStreamsApart) {
    struct Case {
        const char* name;
        std::string bytes;
        State state;
        std::size_t messages;
        bool unfinished;
    };
    // Where a head line is missing, this line stands in the place of the fourth one. The framer
    // must therefore reject it instead of taking it for a message.
    const std::string good = line("adduser|a");
    const Case cases[] = {
        {"error page instead of a stream", "HTTP/1.1 200 OK\r\n\r\n<HTML>refused</HTML>", State::Refused, 0, false},
        {"head only", kHead, State::Lines, 0, false},
        {"header cut short", kHead.substr(0, 30), State::Header, 0, true},
        {"a head line missing", kHead.substr(0, kHead.size() - bench::detail::kHeadLines[3].size()) + good,
         State::Malformed, 0, false},
        {"bytes between two lines", kHead + good + "x" + good, State::Malformed, 1, false},
        {"a line feed after the CR", kHead + good + "\n" + good, State::Malformed, 1, false},
        {"a line that has not ended", kHead + good + good.substr(0, 60), State::Lines, 1, true},
        {"half a line start then another line", kHead + good.substr(0, 20) + good, State::Malformed, 0, false},
    };
    for (const Case& c : cases) {
        const Fed fed = feedInPieces(c.bytes, {});
        EXPECT_EQ(fed.state, c.state) << c.name;
        EXPECT_EQ(fed.messages.size(), c.messages) << c.name;
        // Compares only whether bytes are left over, not how many, so the table need not know the
        // framer's exact buffering.
        EXPECT_EQ(fed.unfinished > 0, c.unfinished) << c.name;
    }
}

// The paragraph opens in one feed and closes in the next, so the framer has to go on collecting
// text for the refusal over several feeds. refusalReason then strips the paragraph tags, leaving
// the joined sentence.
TEST(StreamFramer, KeepsWhatARefusalSaid) {
    StreamFramer framer;
    auto ignore = [](std::string_view) {};
    framer.feed("HTTP/1.1 200 OK\r\n\r\n<P>first ", ignore);
    framer.feed("half, second half</P>", ignore);
    EXPECT_EQ(framer.state(), State::Refused);
    EXPECT_EQ(bench::refusalReason(framer.refusal()), "first half, second half");
}

TEST(StreamFramer, ReadsEventStreamsWhereverTheBytesAreCut) {
    // Only the data fields become messages: the retry field, the id fields and the lone ":"
    // comment must pass without adding one. The state is already Lines although the first block
    // carries no data.
    const std::string stream = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\nretry: 1000\n\n"
                               "id: 1\ndata: init|bob\n\n:\n\nid: 2\ndata: public|fanout.1.2.3.\n\n";
    const std::vector<std::string> expected = {"init|bob", "public|fanout.1.2.3."};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const Fed fed = feedInPieces(stream, {cut}, bench::Framing::Events);
        ASSERT_EQ(fed.state, State::Lines) << "cut at " << cut;
        ASSERT_EQ(fed.messages, expected) << "cut at " << cut;
    }
    // The event name, not the data, is what makes this a refusal. The retry block before it must
    // not settle the outcome.
    const Fed refused = feedInPieces("HTTP/1.1 200 OK\r\n\r\nretry: 1000\n\nevent: refused\ndata: room_full|x\n\n", {},
                                     bench::Framing::Events);
    EXPECT_EQ(refused.state, State::Refused);
    EXPECT_EQ(feedInPieces("HTTP/1.1 200 OK\r\n\r\ngarbage\n\n", {}, bench::Framing::Events).state, State::Malformed);
}

TEST(StreamFramer, ReadsIrcLinesWhereverTheBytesAreCut) {
    // Registration, the JOIN's answers, then what a member gets in the channel.
    const std::string stream =
        ":irc.test 001 m1 :Welcome\r\n:irc.test 422 m1 :MOTD File is missing\r\n"
        ":m1!~m1@127.0.0.1 JOIN :#fanout\r\n:irc.test 353 m1 = #fanout :@m0 m1\r\n"
        ":irc.test 366 m1 #fanout :End of NAMES list\r\n"
        ":p0!~p0@127.0.0.1 PRIVMSG #fanout :fanout.1.2.3. and words\r\n"
        "PING :irc.test\r\n:m2!~m2@127.0.0.1 JOIN :#fanout\r\n"
        ":p1!~p1@127.0.0.1 PRIVMSG #fanout fanout.1.3.4.\r\n";
    // One entry for each line from the end of the names list (366) onwards: that line becomes
    // "init|", a PRIVMSG becomes its text with or without the leading colon, and the PING and the
    // other member's JOIN become empty messages. The four lines before it, the member's own JOIN
    // among them, give nothing.
    const std::vector<std::string> expected = {"init|", "fanout.1.2.3. and words", "", "", "fanout.1.3.4."};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const Fed fed = feedInPieces(stream, {cut}, bench::Framing::Irc);
        ASSERT_EQ(fed.state, State::Lines) << "cut at " << cut;
        ASSERT_EQ(fed.messages, expected) << "cut at " << cut;
        ASSERT_EQ(fed.unfinished, 0u) << "cut at " << cut;
    }
}

// The same error numeric means different things before and after the channel is joined: 433 during
// registration is a refusal, while 404 after the join is just another line.
TEST(StreamFramer, TellsIrcRefusalsAndBrokenLinesApart) {
    struct Case {
        const char* name;
        std::string bytes;
        State state;
        std::size_t messages;
    };
    // This one line is enough to reach the Lines state, and it counts as a message itself. That is
    // why the cases that break after joining expect 1 message, and the 404 case expects 2. Placed
    // after a 433 it gives 0, because a refusal is final.
    const std::string joined = ":s 366 m1 #fanout :End\r\n";
    const Case cases[] = {
        {"nickname taken", ":s 433 * m1 :Nickname already in use\r\n" + joined, State::Refused, 0},
        {"closed before joining", "ERROR :Closing connection\r\n", State::Refused, 0},
        {"error numeric after joining is only a line", joined + ":s 404 m1 #fanout :Cannot send\r\n", State::Lines, 2},
        {"registering, nothing joined yet", ":s 001 m1 :Welcome\r\n", State::Header, 0},
        {"PRIVMSG without a text", joined + ":p PRIVMSG #fanout\r\n", State::Malformed, 1},
        {"a line that never ends", joined + ":p PRIVMSG #fanout :" + std::string(bench::detail::kLongestLine + 1, 'x'),
         State::Malformed, 1},
    };
    for (const Case& c : cases) {
        const Fed fed = feedInPieces(c.bytes, {}, bench::Framing::Irc);
        EXPECT_EQ(fed.state, c.state) << c.name;
        EXPECT_EQ(fed.messages.size(), c.messages) << c.name;
    }
}

TEST(Mark, SurvivesTheTextAroundIt) {
    // The sequence number needs more than 32 bits, so a narrower type anywhere on the way through
    // text and back would show. The text is "fanout.3.123456789012.987654321098765.".
    const bench::Mark mark{3, 123456789012ull, 987654321098765ll};
    const std::string text = bench::markText(mark);
    struct Case {
        const char* name;
        std::string message;
        bool found;
    };
    // The closing dot is what proves that a number is complete: without it, a mark cut inside its
    // last number would be read as a smaller, wrong value. In "fanout.3.12x.5." the second number
    // stops at the x instead of a dot, so the whole mark is rejected.
    const Case cases[] = {
        {"alone", text, true},
        {"inside a public line", "public|bob|tag|x|||||" + text + "\\x3Cfont class=\"time\">(12:00:00)", true},
        {"cut before the last dot", text.substr(0, text.size() - 1), false},
        {"a letter in a number", "fanout.3.12x.5.", false},
        {"no mark", "adduser|fanout|tag", false},
    };
    for (const Case& c : cases) {
        const auto found = bench::findMark(c.message);
        ASSERT_EQ(found.has_value(), c.found) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->phase, mark.phase) << c.name;
        EXPECT_EQ(found->seq, mark.seq) << c.name;
        EXPECT_EQ(found->sentNs, mark.sentNs) << c.name;
    }
}

// Streams that get the same marks in the same order agree; one order swapped, or a line
// more, and they do not. The observer hears each stream's own lines.
TEST(PushReader, DigestsTheOrderOfTheMarksAndShowsEachStreamItsLines) {
    // Phase and send time are the same for all marks here, so the streams differ only in their
    // sequence numbers and the order of them.
    const auto marked = [](std::uint64_t seq) { return line("public|a|t|x|||||" + bench::markText({1, seq, 1})); };
    const std::vector<std::string> streams = {
        kHead + line("init|s0") + marked(0) + marked(1) + marked(2),
        kHead + line("init|s1") + marked(0) + marked(1) + marked(1) + marked(2),  // a duplicate does not count
        kHead + line("init|s2") + marked(1) + marked(0) + marked(2),
        kHead + line("init|s3") + marked(0) + marked(1),
    };
    // The observer runs on the reader's two worker threads, which may call it at the same moment,
    // so the map needs a lock.
    std::mutex mutex;
    std::map<std::size_t, std::vector<std::string>> heard;
    // With two workers, streams 0 and 2 go to one and 1 and 3 to the other. The digests compared
    // below therefore come from both the same thread and different ones.
    bench::PushReader reader(2, bench::Framing::PushLines, [&](std::size_t i, std::string_view m) {
        std::scoped_lock lock(mutex);
        heard[i].emplace_back(m);
    });
    std::vector<int> ours;
    for (const std::string& bytes : streams) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // From here on the reader owns this end and closes it. The test keeps the other end open
        // until the reader has stopped, so no stream ends early.
        reader.add(fds[0]);
        ASSERT_TRUE(bench::sendAll(fds[1], bytes));
        ours.push_back(fds[1]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // 11 is the number of distinct marks of phase 1: 3 + 3 + 3 + 2, as the repeated mark in the
    // second stream is not a delivery. The deadline turns a lost mark into failed expectations
    // instead of a hang.
    while (reader.deliveries(1) < 11 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopping joins the workers. Only after that may the digests and the map be read without a
    // lock, as neither is atomic.
    reader.stop();
    for (const int fd : ours) ::close(fd);

    EXPECT_EQ(reader.stream(0).markDigest, reader.stream(1).markDigest);
    EXPECT_NE(reader.stream(0).markDigest, reader.stream(2).markDigest) << "another order";
    EXPECT_NE(reader.stream(0).markDigest, reader.stream(3).markDigest) << "a line short";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        ASSERT_FALSE(heard[i].empty()) << i;
        // Streams are numbered in the order they were added, so the number in each init line must
        // match the index the observer was given.
        EXPECT_EQ(heard[i].front(), "init|s" + std::to_string(i));
    }
    // One init line and four marked lines make 5: the observer is called before duplicates are
    // sorted out.
    EXPECT_EQ(heard[1].size(), 5u) << "the duplicate is heard too";
}

TEST(LatencyHistogram, EveryValueFallsInTheBucketThatCoversIt) {
    using H = bench::LatencyHistogram;
    // Tries each value up to 4096, then moves on in steps of about 1% up to 2^36 ns, roughly 69
    // seconds. At 4096 the bucket is 448, which starts at 4096 while the next starts at 4160: a
    // width of 64, exactly 1/64 of the value.
    for (std::uint64_t v = 0; v < (std::uint64_t{1} << 36); v = v < 4096 ? v + 1 : v + v / 97) {
        const std::size_t b = H::bucketOf(v);
        ASSERT_LE(H::lowestOf(b), v) << v;
        ASSERT_GT(H::lowestOf(b + 1), v) << v;
        // The bucket is never wider than 1/64 of what it holds.
        ASSERT_LE(H::lowestOf(b + 1) - H::lowestOf(b), std::max<std::uint64_t>(1, v / 64)) << v;
    }
}

TEST(LatencyHistogram, QuantilesOfAKnownSpread) {
    bench::LatencyHistogram h;
    for (int i = 1; i <= 100000; ++i) h.record(i * 1000);  // 1 us .. 100 ms, evenly
    // The tolerance of 1.6% leaves room for the bucket's width. For q = 0 the sample 1000 lies in
    // the bucket from 1000 to 1007, whose middle, 1004, is the answer given.
    const struct {
        double q;
        double expected;
    } cases[] = {{0.0, 1e3}, {0.5, 50e6}, {0.99, 99e6}, {1.0, 100e6}};
    for (const auto& c : cases)
        EXPECT_NEAR(static_cast<double>(h.quantile(c.q)), c.expected, c.expected * 0.016) << "q=" << c.q;
    EXPECT_EQ(h.count(), 100000u);
    // The maximum is kept apart from the buckets, so it is exact where the quantiles are
    // approximate.
    EXPECT_EQ(h.max(), 100000000);

    bench::LatencyHistogram merged;
    // Adding the same histogram twice doubles the counts but not the shape. The median's rank
    // moves from 49999 to 99999, which is the second copy of the same sample, so both answers must
    // be equal.
    merged.add(h);
    merged.add(h);
    EXPECT_EQ(merged.count(), 200000u);
    EXPECT_EQ(merged.quantile(0.5), h.quantile(0.5));
}

TEST(Form, EncodesBytesAsBrowsersDo) {
    EXPECT_EQ(bench::formEncode("/msg fanout.1.2.3."), "%2Fmsg+fanout.1.2.3.");
    // Bytes above 0x7F are negative where char is signed, so this catches an encoder that shifts
    // them without making them unsigned first.
    EXPECT_EQ(bench::formEncode("\xB4\xF3\xCC\xFC&="), "%B4%F3%CC%FC%26%3D");
    EXPECT_EQ(bench::findUsertag("var a=\"x\";\rvar usertag=\"bcd123\";\r"), "bcd123");
    EXPECT_FALSE(bench::findUsertag("var usertag=\"\";").has_value());
}

// A SLOWLOG reply as Redis 7 sends it: entries of id, time, microseconds, the command's words, ...
const std::string kSlowlog =
    "*2\r\n"
    "*6\r\n:7\r\n:1700000000\r\n:412\r\n*3\r\n$7\r\nEVALSHA\r\n$3\r\nabc\r\n$0\r\n\r\n$15\r\n127.0.0.1:50000\r\n$0\r\n\r\n"
    "*6\r\n:6\r\n:1700000000\r\n:3\r\n*1\r\n$4\r\nPING\r\n$15\r\n127.0.0.1:50000\r\n$-1\r\n";

TEST(Resp, ReadsNothingUntilTheWholeValueIsThere) {
    for (std::size_t cut = 0; cut < kSlowlog.size(); ++cut) {
        // 99 is a marker value: it must still be there after each incomplete read, so a caller can
        // add used to its position only when a value came back.
        std::size_t used = 99;
        EXPECT_FALSE(bench::parseResp(std::string_view(kSlowlog).substr(0, cut), used)) << "cut at " << cut;
        EXPECT_EQ(used, 99u);
    }
    std::size_t used = 0;
    // The bytes after the array belong to the next reply. The parser must stop in front of them
    // and report only the length of the first value.
    const auto value = bench::parseResp(kSlowlog + "+OK\r\n", used);
    ASSERT_TRUE(value);
    EXPECT_EQ(used, kSlowlog.size());
    ASSERT_EQ(value->elements.size(), 2u);
    const auto& first = value->elements[0];
    // Index 2 is the time taken in microseconds and index 3 the array of the command's words,
    // following the order of a SLOWLOG entry.
    EXPECT_EQ(first.elements[2].number, 412);
    EXPECT_EQ(first.elements[3].elements[0].text, "EVALSHA");
    EXPECT_EQ(first.elements[3].elements[2].type, bench::RespValue::Type::Bulk);  // empty, not nil
    EXPECT_EQ(value->elements[1].elements[5].type, bench::RespValue::Type::Nil);
}

// "eval" is a prefix of "evalsha" and its line comes first, so a search by bare prefix would
// return the wrong command's figures in one direction or the other.
TEST(Resp, FindsOneCommandsFiguresInInfo) {
    const std::string info =
        "# Commandstats\r\n"
        "cmdstat_eval:calls=1,usec=50,usec_per_call=50.00,rejected_calls=0,failed_calls=0\r\n"
        "cmdstat_evalsha:calls=3000,usec=45000,usec_per_call=15.00,rejected_calls=0,failed_calls=0\r\n";
    const auto evalsha = bench::commandStat(info, "evalsha");
    ASSERT_TRUE(evalsha);
    EXPECT_EQ(evalsha->calls, 3000u);
    EXPECT_DOUBLE_EQ(evalsha->usec, 45000);
    EXPECT_DOUBLE_EQ(evalsha->usecPerCall, 15);
    EXPECT_EQ(bench::commandStat(info, "eval")->calls, 1u);  // not evalsha's line
    EXPECT_FALSE(bench::commandStat(info, "publish"));
}

}  // namespace
