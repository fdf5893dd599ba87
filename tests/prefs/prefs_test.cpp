/*
 * Tests the settings file reader and writer, PrefsFile, and the file helpers it uses. Text is
 * parsed from UTF-8 with or without a byte order mark, or from UTF-16, into groups of key and
 * value entries kept in file order. Values are looked up by group and key with a fallback, changed
 * with setString or setInt, removed by key or group, and written back with serialize. Untouched
 * lines keep their text, so a read, edit and write cycle reads back to what was set. load and save
 * carry this to disk, using writeFileAtomically and a maximum file size.
 */
#include "common/prefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/files.h"
#include "common/platform/file_io.h"
#include "tests/support/support.h"

namespace {

using tw::prefs::PrefsFile;
using tw::prefs::WriteStyle;
using tw::test::readFile;
using tw::test::TempDir;
using tw::test::writeFile;

// The UTF-8 byte order mark, which parse skips and serialize may write.
const std::string kBom = "\xEF\xBB\xBF";

// Entries before any header belong to the group with the empty name; comments, lines without "="
// and lines with an empty key make no entry; spaces and tabs around keys and values are trimmed; a
// repeated header starts a new group.
TEST(PrefsRead, groupsKeysAndBlanksAsWritten) {
    PrefsFile p;
    p.parse(kBom +
            "Top = 1\n"
            "; a comment = not an entry\r\n"
            "[Common]\r\n"
            "  Language   =   EN  \r\n"
            "\tPath = .\\a b.ini\n"
            "junk line without equals\r\n"
            "= no key\r\n"
            "[Net]\n"
            "Port=47128\n"
            "[Common]\n"
            "Language = RU\n");
    // The unnamed top group is not listed, and the repeated "Common" appears twice, in file order.
    EXPECT_EQ(p.groupNames(), (std::vector<std::string>{"Common", "Net", "Common"}));
    EXPECT_EQ(p.getString("", "Top", "x"), "1");
    EXPECT_EQ(p.getString("Common", "Language", "x"), "EN");  // the first group of the name
    EXPECT_EQ(p.getString("Common", "Path", "x"), ".\\a b.ini");
    EXPECT_EQ(p.getString("Common", "language", "x"), "x");  // names compare exactly
    EXPECT_EQ(p.getInt("Net", "Port", 0), 47128);
    // The first "Common" holds only Language and Path; the junk line and the "= no key" line are
    // not counted.
    EXPECT_EQ(p.entriesAt(0).size(), 2u);
    EXPECT_EQ(p.entriesAt(2).at(0).value, "RU");
    EXPECT_FALSE(p.find("Common", "; a comment").has_value());
}

// parseInt skips spaces, takes an optional sign and then digits up to the first other character,
// gives 0 when there are no digits, and clamps overflow to the int64 limits.
TEST(PrefsRead, integersAsTheFilesMeanThem) {
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"12abc", 12},
        {" 3 ", 3},
        {"-", 0},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::prefs::parseInt(c.text), c.value) << c.text;
    PrefsFile p;
    p.parse("[G]\nEmpty =\n");
    // A key that is present but empty reads as 0, not as the fallback.
    EXPECT_EQ(p.getInt("G", "Empty", 9), 0);    // present but not a number
    EXPECT_EQ(p.getInt("G", "Missing", 9), 9);  // missing: the fallback
}

// The FF FE mark makes parse read UTF-16 little-endian; each unit is added low byte first, and
// every character here fits in one unit.
TEST(PrefsRead, utf16FileIsConverted) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[Группа]\r\nKey = Значение\r\n")) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    PrefsFile p;
    p.parse(bytes);
    EXPECT_EQ(p.getString("Группа", "Key", ""), "Значение");
}

// Serializing drops leading blank lines, folds runs of blank lines into one, writes CRLF, rewrites
// only changed entries as "key = value" and keeps "Other=keep  me" as written; a new key follows
// the group's last entry, ahead of its closing comment, and a new group goes at the end after a
// blank line.
TEST(PrefsWrite, keepsUnknownLinesAndNormalisesSpacing) {
    PrefsFile p;
    p.parse(kBom +
            "\r\n; header comment\n\n\n"
            "[A]\n"
            "Known = 1\n"
            "Other=keep  me\n"
            "; comment at the end of A\n"
            "\n\n\n"
            "[B]\n"
            "X = 1\n");
    p.setInt("A", "Known", 2);
    p.setString("A", "New", "v");
    p.setString("C", "Z", "3");
    const WriteStyle style{true, false};
    EXPECT_EQ(p.serialize(style), kBom +
                                      "; header comment\r\n"
                                      "\r\n"
                                      "[A]\r\n"
                                      "Known = 2\r\n"
                                      "Other=keep  me\r\n"
                                      "New = v\r\n"
                                      "; comment at the end of A\r\n"
                                      "\r\n"
                                      "[B]\r\n"
                                      "X = 1\r\n"
                                      "\r\n"
                                      "[C]\r\n"
                                      "Z = 3\r\n");
}

// The first flag writes the byte order mark and the second adds an empty line after it; with no
// groups left, that is all that is written.
TEST(PrefsWrite, byteOrderMarkStyles) {
    PrefsFile p;
    p.setString("G", "1", "t");
    EXPECT_EQ(p.serialize({true, false}), kBom + "[G]\r\n1 = t\r\n");
    EXPECT_EQ(p.serialize({true, true}), kBom + "\r\n[G]\r\n1 = t\r\n");
    EXPECT_EQ(p.serialize({false, false}), "[G]\r\n1 = t\r\n");
    p.removeGroup("G");
    EXPECT_EQ(p.serialize({true, true}), kBom + "\r\n");
}

// What a damaged file becomes when it is rewritten reads back to what was read from it.
TEST(PrefsWrite, damagedLinesAreWrittenSoTheyReadBackTheSame) {
    // Each damaged input is changed, written and parsed again, and must give the same group names
    // and the value set.
    const struct {
        const char* what;
        const char* in;
        const char* out;
    } cases[] = {
        // A header cut by a truncated file: written whole, so the ports written below it
        // stay in their group for every reader.
        {"cut header", "[Common]\nA = 1\n[Network",
         "[Common]\r\nA = 1\r\n\r\n[Network]\r\nPortListen = 5\r\n"},
        {"cut header with blanks", "[Network  \n", "[Network]\r\nPortListen = 5\r\n"},
        // A lone CR ends a line as it would for other readers, instead of hiding a header.
        {"lone CR", "[X]\rk = 1\r[Network]\rPortListen = 1\r",
         "[X]\r\nk = 1\r\n\r\n[Network]\r\nPortListen = 5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrefsFile p;
        p.parse(c.in);
        p.setInt("Network", "PortListen", 5);
        const std::string written = p.serialize({false, false});
        EXPECT_EQ(written, c.out);
        PrefsFile back;
        back.parse(written);
        EXPECT_EQ(back.getInt("Network", "PortListen", 0), 5);
        EXPECT_EQ(back.groupNames(), p.groupNames());
    }
    // A value with a line break cannot split its entry.
    PrefsFile p;
    // Every CR and LF of a value becomes a space, so "a\r\n[Evil]\nb" is written as "a  [Evil] b"
    // and cannot start a group.
    p.setString("G", "k", "a\r\n[Evil]\nb");
    EXPECT_EQ(p.serialize({false, false}), "[G]\r\nk = a  [Evil] b\r\n");
}

// removeKey takes every "k" from the first group named A, so the second call finds none, while the
// later group A keeps k = 9; removeGroup is true only while such a group exists.
TEST(PrefsWrite, removeKeyAndGroup) {
    PrefsFile p;
    p.parse("[A]\nk = 1\nk = 2\nj = 3\n[B]\nx = 1\n[A]\nk = 9\n");
    EXPECT_TRUE(p.removeKey("A", "k"));
    EXPECT_FALSE(p.removeKey("A", "k"));
    EXPECT_FALSE(p.removeKey("Nope", "k"));
    EXPECT_TRUE(p.removeGroup("B"));
    EXPECT_FALSE(p.removeGroup("B"));
    EXPECT_EQ(p.serialize({false, false}), "[A]\r\nj = 3\r\n\r\n[A]\r\nk = 9\r\n");
}

// A value containing "=" survives the round trip, because the key ends at the first "=" of the
// line.
TEST(PrefsFileIo, saveAndLoadRoundTrip) {
    TempDir dir;
    PrefsFile p;
    EXPECT_FALSE(p.load(dir / "missing.ini"));
    p.setString("Groupe", "Clé", "värde = with equals");
    ASSERT_TRUE(p.save(dir / "a.ini", {}));
    PrefsFile q;
    ASSERT_TRUE(q.load(dir / "a.ini"));
    EXPECT_EQ(q.getString("Groupe", "Clé", ""), "värde = with equals");
}

// A directory standing at the target path makes the final rename fail; afterwards the directory
// and its file are unchanged, and the folder holds only that directory, so no temporary file is
// left.
TEST(PrefsFileIo, failedWriteLeavesOldFileAndNoTemporary) {
    TempDir dir;
    // A directory in the way makes the final rename fail after the data was written.
    std::filesystem::create_directory(dir / "busy.ini");
    writeFile(dir / "busy.ini" / "inside", "x");
    EXPECT_FALSE(tw::writeFileAtomically(dir / "busy.ini", "new"));
    EXPECT_EQ(readFile(dir / "busy.ini" / "inside"), "x");
    // No folder to write into at all.
    EXPECT_FALSE(tw::writeFileAtomically(dir / "no" / "such.ini", "new"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

// One byte over kMaxFileBytes is refused and leaves no groups; at exactly the limit the file
// loads, and the zero bytes added by the resize follow the last CRLF on a line without "=".
TEST(PrefsFileIo, oversizedFileIsNotRead) {
    TempDir dir;
    writeFile(dir / "big.ini", "[G]\r\n1 = x\r\n");
    std::filesystem::resize_file(dir / "big.ini", tw::prefs::kMaxFileBytes + 1);  // sparse
    PrefsFile p;
    EXPECT_FALSE(p.load(dir / "big.ini"));
    EXPECT_TRUE(p.groupNames().empty());
    std::filesystem::resize_file(dir / "big.ini", tw::prefs::kMaxFileBytes);
    EXPECT_TRUE(p.load(dir / "big.ini"));
    EXPECT_EQ(p.getString("G", "1", ""), "x");
}

// Writing through a symbolic link replaces the contents of the file it points to and keeps the
// link itself.
TEST(PrefsFileIo, replacingThroughSymlinkKeepsTheLink) {
    TempDir dir;
    writeFile(dir / "real.ini", "old");
    std::error_code ec;
    std::filesystem::create_symlink(dir / "real.ini", dir / "link.ini", ec);
    // Symbolic links are an administrator's tool on Windows, and wine has none.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    ASSERT_TRUE(tw::writeFileAtomically(dir / "link.ini", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readFile(dir / "real.ini"), "new");
}

}  // namespace

// A program killed between writing its temporary file and renaming it leaves the temporary
// behind; the next start takes away those of processes that no longer run, and nothing else.
TEST(PrefsFileIo, leftoverTemporariesOfEndedProcessesAreRemoved) {
    namespace platform = tw::platform;
    // The loop searches upward for a process ID with no running process, so the temporaries named
    // with it count as left by a process that has ended.
    TempDir dir;
    unsigned long gone = 4'000'004;
    while (platform::processRunning(gone)) gone += 4;
    const std::string dead = std::to_string(gone);
    const std::string mine = std::to_string(platform::processId());
    for (const std::string& name : std::vector<std::string>{
             "srv_config.ini.tmp" + dead + "-0", "clients.xml.tmp" + dead + "-12",
             "templates.ini.tmp" + mine + "-1", "notes.tmp", "a.tmp12-x", "b.tmp-3",
             "srv_config.ini"})
        writeFile(dir / name, "x");
    EXPECT_EQ(platform::removeLeftoverTemporaries(dir.path()), 2u);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.tmp12-x", "b.tmp-3", "notes.tmp", "srv_config.ini",
                                              "templates.ini.tmp" + mine + "-1"}));
    // A missing folder removes nothing and gives 0.
    EXPECT_EQ(platform::removeLeftoverTemporaries(dir / "no-such-folder"), 0u);
}

