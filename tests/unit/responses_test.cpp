/*
 * Checks what the HTTP answers look like byte for byte and how template files are found and
 * prepared. A BufferConnection takes the place of a real connection and keeps each write
 * separately, so a test can check the number and size of writes as well as the joined bytes, and
 * whether the connection was closed. The tests that need files write them into a TempDir of their
 * own. Expected page text is written as UTF-8 here and converted to GBK before it is compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/gbk.h"
#include "http/buffer_connection.h"
#include "http/responses.h"
#include "http/template_folder.h"
#include "http/templates.h"
#include "support/temp_dir.h"

namespace {

using http::BufferConnection;

// The temporary stream is destroyed at the end of the statement, so the file is closed before the
// caller goes on to read it. Binary mode keeps line ends as given.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(MakeHeader, LinesInOrder) {
    const std::string common =
        "HTTP/1.1 200 OK\r\nServer: Velorin Davozur By marrowtide\r\nContent-Type: ";
    const std::string tail =
        "\r\nAccept-Ranges: bytes\r\nExpires:Fri, 18 Oct 1980 06:42:26 GMT\r\n"
        "Content-Security-Policy: frame-ancestors 'self'\r\nX-Content-Type-Options: nosniff\r\n";
    // An empty type falls back to text/html, and an empty length leaves the Content-Length line
    // out; "0" is not empty and is written.
    EXPECT_EQ(http::MakeHeader("", ""), common + "text/html" + tail + "\r\n");
    EXPECT_EQ(http::MakeHeader("image/gif", "1234"), common + "image/gif" + tail + "Content-Length:1234\r\n\r\n");
    EXPECT_EQ(http::MakeHeader("", "0"), common + "text/html" + tail + "Content-Length:0\r\n\r\n");
    EXPECT_EQ(http::ShortHeader(), "HTTP/1.1 200 OK\r\nExpires:Fri, 18 Oct 1980 06:42:26 GMT\r\n\r\n");
}

TEST(SendErrorPage, TwoWritesByteForByteThenClosed) {
    const std::string expectedHead =
        http::MakeHeader("text/html", "") +
        base::utf8ToGbk(
            "\r\n<HTML><HEAD><TITLE>错误!-Velorin</TITLE>\r"
            "<style type=text/css><!--body,tr,td,input{font-size:10.5pt;text-decoration:none}--></style>\r"
            "</HEAD><BODY bgcolor=#eeeeff style=\"font-size:10.5pt\"><TABLE border=0 height=50% width=100%><TBODY><TR align=middle><TD>\r"
            "<TABLE bgColor=#e0e0e0 border=1 borderColorDark=#ffffff borderColorLight=#000000 cellSpacing=0><TBODY>\r"
            "<TR><TD><TABLE bgcolor=3A6EA5 border=0 cellPadding=2 cellSpacing=0 width=350><TBODY><TR><TD width=342><FONT color=#ffffff face=arial>\r"
            "错误：ORLU Server</FONT></TD><TD width=18><TABLE bgColor=#e0e0e0 border=1 borderColorDark=#ffffff borderColorLight=#666666 cellPadding=0 cellSpacing=0 width=18>\r"
            "<TBODY><TR><TD width=16><B><A href=# onclick=window.close() title=关闭><FONT color=#000000>×</FONT></A></B></TD></TR></TBODY></TABLE>\r"
            "</TD></TR></TBODY></TABLE><TABLE border=0 cellPadding=4 width=350><TBODY><TR><TD align=middle vAlign=top width=59>\r"
            "<FONT color=#ff0000 face=Wingdings SIZE=32pt>J</FONT></TD><TD width=269><P>\r");
    const std::string expectedEnd = base::utf8ToGbk(
        "</P></TD></TR><TR><TD align=middle colSpan=2 vAlign=top><INPUT type=button value=关闭窗口 name=button1 onclick=window.close();>"
        "</TD></TR></TBODY></TABLE></TD></TR></TBODY></TABLE></TD></TR></TBODY></TABLE></BODY></HTML>");
    // No character of the page may be lost to the conversion.
    ASSERT_EQ(expectedHead.find('?'), std::string::npos);

    // The message is HTML and goes in unchanged: tags, a script, GBK with a '\\' trail byte.
    const std::string message = "<script>alert(\"x\\n\");</script>\x95\x5C<br>";
    BufferConnection connection;
    http::SendErrorPage(connection, message);
    // The header and the page's opening go out as one write, the message and the closing tags as
    // the other. The assertion guards the two index accesses below.
    ASSERT_EQ(connection.writes().size(), 2u);
    EXPECT_EQ(connection.writes()[0], expectedHead);
    EXPECT_EQ(connection.writes()[1], message + expectedEnd);
    EXPECT_FALSE(connection.isOpen());
}

TEST(SendErrorPage, ClosedConnectionGetsNothing) {
    BufferConnection connection;
    connection.close();
    http::SendErrorPage(connection, "x");
    EXPECT_TRUE(connection.writes().empty());
}

TEST(SendFile, StreamsTheWholeFileInBoundedChunks) {
    testing_support::TempDir dir;
    std::string content;
    // More than three chunks, so one chunk cannot cover the file. The rising numbers make the
    // content differ along its length, so a lost, repeated or swapped chunk would show.
    for (int i = 0; content.size() < 3 * http::kFileChunkBytes + 100; ++i) content += std::to_string(i) + ",";
    writeFile(dir.path() / "big.bin", content);

    BufferConnection connection;
    http::SendFile(connection, dir.path() / "big.bin", "application/x-msdownload");
    const std::string header = http::MakeHeader("application/x-msdownload", std::to_string(content.size()));
    EXPECT_EQ(connection.bytes(), header + content);
    for (const auto& w : connection.writes()) EXPECT_LE(w.size(), header.size() + http::kFileChunkBytes);
    EXPECT_FALSE(connection.isOpen());
}

TEST(SendFile, EmptyAndUnopenableFiles) {
    testing_support::TempDir dir;
    writeFile(dir.path() / "empty.htm", "");
    BufferConnection empty;
    http::SendFile(empty, dir.path() / "empty.htm", "Text/html");
    EXPECT_EQ(empty.bytes(), http::MakeHeader("Text/html", "0"));

    BufferConnection missing;
    http::SendFile(missing, dir.path() / "none.htm", "Text/html");
    // Unlike the empty file, which gets a header with Content-Length 0, a missing one gets no
    // bytes at all, only the close.
    EXPECT_TRUE(missing.writes().empty());
    EXPECT_FALSE(missing.isOpen());

    // On POSIX systems a directory can often be opened for reading, so a check on opening alone
    // might not catch this one.
    BufferConnection folder;
    std::filesystem::create_directory(dir.path() / "sub.htm");
    http::SendFile(folder, dir.path() / "sub.htm", "Text/html");
    EXPECT_TRUE(folder.writes().empty());
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        const char* text;
        const char* marker;
        const char* replacement;
        const char* result;
    };
    // The search goes on after the inserted text; rescanning it would never end when [m] is
    // replaced by [m][m]. Matches do not overlap, so aaa with aa gives ba. An empty marker leaves
    // the text alone.
    const Case cases[] = {
        {"<head>//[*initinfo]", "//[*initinfo]", "var a;\r", "<head>var a;\r"},
        {"a//[*initinfo]b//[*initinfo]c", "//[*initinfo]", "X", "aXbXc"},
        {"[m][m]", "[m]", "", ""},
        {"x[m]y", "[m]", "[m][m]", "x[m][m]y"},
        {"aaa", "aa", "b", "ba"},
        {"no marker here", "[m]", "X", "no marker here"},
        {"bob|ann|", "ann|", "", "bob|"},
        {"text", "", "X", "text"},
        {"", "[m]", "X", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(http::ReplaceAll(c.text, c.marker, c.replacement), c.result) << c.text;
}

TEST(LoadTemplate, EveryLineEndsInOneCarriageReturn) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Both \r\n and \n become \r, and a last line without an end gets one. In mixed.htm the lines
    // are a, empty, b, empty, which gives a\r\rb\r\r.
    const Case cases[] = {
        {"crlf.htm", "one\r\ntwo\r\nthree\r\n", "one\rtwo\rthree\r"},
        {"lf.htm", "one\ntwo\nthree", "one\rtwo\rthree\r"},
        {"mixed.htm", "a\r\n\nb\n\r\n", "a\r\rb\r\r"},
        {"lone-cr.htm", "a\rb\n", "a\rb\r"},
        {"blank-line.htm", "\n", "\r"},
        {"empty.htm", "", ""},
    };
    for (const auto& c : cases) {
        writeFile(dir.path() / c.name, c.bytes);
        EXPECT_EQ(http::LoadTemplate(dir.path(), c.name), c.text) << c.name;
    }
    EXPECT_EQ(http::LoadTemplate(dir.path(), "missing.htm"), "");
    // The name leads up and back to a file that does exist, so the empty result comes from
    // refusing the name, not from a missing file.
    EXPECT_EQ(http::LoadTemplate(dir.path(), "../" + dir.path().filename().string() + "/crlf.htm"), "");
}

TEST(TemplateFile, NamesThatLeadOutsideAreMissing) {
    testing_support::TempDir root;
    const auto folder = root.path() / "html";
    std::filesystem::create_directories(folder / "sub");
    writeFile(root.path() / "secret.txt", "secret");
    writeFile(folder / "page.htm", "page");
    writeFile(folder / "sub" / "inner.htm", "inner");
    std::filesystem::create_symlink(folder / "page.htm", folder / "alias.htm");
    std::filesystem::create_symlink(root.path() / "secret.txt", folder / "escape.txt");
    std::filesystem::create_symlink("../secret.txt", folder / "relative.txt");
    std::filesystem::create_symlink("sub", folder / "subdir.lnk");
    // Opening a pipe for reading normally blocks until a writer appears, so taking it for a page
    // could hang the caller.
    ASSERT_EQ(::mkfifo((folder / "pipe.htm").c_str(), 0600), 0);

    struct Case {
        std::string name;
        bool found;
    };
    // The 13 bytes take in the zero byte and .gif; read as a C string the name would end at
    // page.htm, which exists. A link counts by what it leads to: alias.htm stays inside the folder
    // and passes, escape.txt does not.
    const Case cases[] = {
        {"page.htm", true},
        {"alias.htm", true},
        {"missing.htm", false},
        {"../secret.txt", false},
        {"..\\secret.txt", false},
        {"..", false},
        {".", false},
        {"", false},
        {(root.path() / "secret.txt").string(), false},
        {"/etc/passwd", false},
        {"sub/inner.htm", false},
        {"sub", false},
        {"escape.txt", false},
        {"relative.txt", false},
        {"subdir.lnk", false},
        {"pipe.htm", false},
        {std::string("page.htm\0.gif", 13), false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::templateFile(folder, c.name).has_value(), c.found) << c.name;
}

}  // namespace
