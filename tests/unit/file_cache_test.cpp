#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "http/file_cache.h"
#include "http/responses.h"
#include "http/templates.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// File times tick coarsely: an edit in the same tick would keep the stamp, which is what
// the settle time guards against; here the edit is dated an hour back, plainly apart.
void dateBack(const fs::path& path, int seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string answerOf(const std::string& type, const std::string& body) {
    return http::MakeHeader(type, std::to_string(body.size())) + body;
}

TEST(FileCache, AnEditedOrReplacedFileIsServedNew) {
    testing_support::TempDir dir;
    const fs::path page = dir.path() / "style.css";
    http::FileCache cache(std::chrono::milliseconds(0));

    writeFile(page, "body{color:red}");
    dateBack(page, 7200);
    ASSERT_NE(cache.answer(page, "text/css"), nullptr);
    EXPECT_EQ(*cache.answer(page, "text/css"), answerOf("text/css", "body{color:red}"));
    EXPECT_EQ(cache.entries(), 1u);

    // Same size, same inode: only the time tells.
    writeFile(page, "body{color:tan}");
    dateBack(page, 3600);
    EXPECT_EQ(*cache.answer(page, "text/css"), answerOf("text/css", "body{color:tan}"));

    // A new file moved over the old one, as editors save.
    writeFile(dir.path() / "next.css", "p{}");
    fs::rename(dir.path() / "next.css", page);
    EXPECT_EQ(*cache.answer(page, "text/css"), answerOf("text/css", "p{}"));
}

TEST(FileCache, KeepsOnlySmallRegularSettledFiles) {
    testing_support::TempDir dir;
    http::FileCache cache(std::chrono::seconds(2));

    // Just written: served, not kept, since a same-tick edit could not be told apart.
    writeFile(dir.path() / "fresh.htm", "<p>");
    EXPECT_EQ(*cache.answer(dir.path() / "fresh.htm", "Text/html"), answerOf("Text/html", "<p>"));
    EXPECT_EQ(cache.entries(), 0u);

    writeFile(dir.path() / "big.bin", std::string(http::FileCache::kMaxFileBytes + 1, 'x'));
    fs::create_directory(dir.path() / "sub.htm");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.htm").c_str(), 0600), 0);
    for (const char* name : {"big.bin", "sub.htm", "pipe.htm", "missing.htm"})
        EXPECT_EQ(cache.answer(dir.path() / name, "Text/html"), nullptr) << name;
}

// Asked by name, an answer is looked at again once per clock tick, so a fresh edit shows
// at once and a settled one from the next tick; names the folder refuses get nothing.
TEST(FileCache, ByNameAnEditShowsFromTheNextTickAndRefusedNamesGetNothing) {
    testing_support::TempDir dir;
    const fs::path folder = dir.path() / "html";
    fs::create_directory(folder);
    http::FileCache cache(std::chrono::seconds(2));

    writeFile(folder / "a.css", "p{color:red}");
    EXPECT_EQ(*cache.answer(folder, "a.css", "text/css"), answerOf("text/css", "p{color:red}"));
    // Not settled, so not kept: the next ask, in the same tick or not, reads it again.
    writeFile(folder / "a.css", "p{color:tan}");
    EXPECT_EQ(*cache.answer(folder, "a.css", "text/css"), answerOf("text/css", "p{color:tan}"));

    dateBack(folder / "a.css", 7200);
    EXPECT_EQ(*cache.answer(folder, "a.css", "text/css"), answerOf("text/css", "p{color:tan}"));
    writeFile(folder / "a.css", "p{color:sky}");
    dateBack(folder / "a.css", 3600);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the coarse clock's tick
    EXPECT_EQ(*cache.answer(folder, "a.css", "text/css"), answerOf("text/css", "p{color:sky}"));
    // Another type for the same name is its own answer.
    EXPECT_EQ(*cache.answer(folder, "a.css", "Text/html"), answerOf("Text/html", "p{color:sky}"));

    writeFile(dir.path() / "outside.css", "secret");
    fs::create_symlink(dir.path() / "outside.css", folder / "link.css");
    for (const char* name : {"link.css", "../outside.css", "missing.css", ".."})
        EXPECT_EQ(cache.answer(folder, name, "text/css"), nullptr) << name;
}

TEST(LoadTemplate, AnEditedPageIsLoadedNew) {
    testing_support::TempDir dir;
    const fs::path page = dir.path() / "index.htm";
    writeFile(page, "a\r\nb\n");
    dateBack(page, 7200);
    EXPECT_EQ(http::LoadTemplate(dir.path(), "index.htm"), "a\rb\r");
    EXPECT_EQ(http::LoadTemplate(dir.path(), "index.htm"), "a\rb\r");
    writeFile(page, "c\r\nd\n");
    dateBack(page, 3600);
    EXPECT_EQ(http::LoadTemplate(dir.path(), "index.htm"), "c\rd\r");
    fs::remove(page);
    EXPECT_EQ(http::LoadTemplate(dir.path(), "index.htm"), "");
}

// Just written: read at each use, since a same-tick edit would keep the stamp; while it
// reads the same, the converted page is shared, and a changed one is seen at once.
TEST(LoadTemplate, AYoungPageIsSharedWhileItReadsTheSame) {
    testing_support::TempDir dir;
    const fs::path page = dir.path() / "index.htm";
    writeFile(page, "a\r\nb\n");
    const auto first = http::SharedTemplate(dir.path(), "index.htm");
    EXPECT_EQ(*first, "a\rb\r");
    EXPECT_EQ(http::SharedTemplate(dir.path(), "index.htm"), first);
    writeFile(page, "c\r\nd\n");
    EXPECT_EQ(*http::SharedTemplate(dir.path(), "index.htm"), "c\rd\r");
    writeFile(page, "");
    EXPECT_EQ(*http::SharedTemplate(dir.path(), "index.htm"), "");
}

}  // namespace
