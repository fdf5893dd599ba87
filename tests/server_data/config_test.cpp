/*
 * Tests the server's configuration file through a temporary directory: each case writes
 * srv_config.ini, runs the old-name migration and then loadConfiguration through load(), and
 * checks the resulting ServerConfig, the InterfaceTexts and any message boxes the
 * RecordingNotifier caught. Most cases then call saveConfiguration and compare the bytes written.
 * Save takes the language from the texts and the window geometry as a separate argument. The
 * desktop size given to both load and save decides whether stored geometry applies. Later cases
 * cover the optional Security, History and KeepTrying settings, which are written back only where
 * the file already has them or a value differs from the default, and the end times KeepTrying
 * computes.
 */
#include "server/data/config.h"

#include <gtest/gtest.h>

#include <functional>

#include "recorder.h"
#include "tests/support/support.h"

namespace {

using namespace tw::server;
using tw::test::readFile;
using tw::test::RecordingNotifier;
using tw::test::TempDir;
using tw::test::writeFile;

// The bytes a saved file starts with, as the expected layouts show; tests also put them at the
// start of input files to check that reading passes over them.
const std::string kBom = "\xEF\xBB\xBF";
// Saved as ScreenRes = 1920*1080; stored geometry is applied only when a later load sees this same
// size.
constexpr DesktopSize kDesktop{1920, 1080};

// The three outputs of one load; boxes collects the warning boxes so a test can require none, or
// exactly one.
struct Loaded {
    ServerConfig config;
    InterfaceTexts texts;
    RecordingNotifier boxes;
};

// Loads from `dir`, after filling the record with junk so that every field must be set.
void load(const TempDir& dir, Loaded& out, DesktopSize desktop = kDesktop) {
    // None of these junk values equals a default (5, 47128, 455), so a field that
    // loadConfiguration left untouched fails the default checks; the chained assignment sets three
    // int fields at once.
    out.config.waitTime = out.config.reportPort = out.config.window.width = 12345;
    out.config.clientsFile = QStringLiteral("junk");
    // Migration runs before loading, as in the server: migrationOfOlderFileName shows config.ini
    // renamed only when srv_config.ini is absent.
    migrateConfigFile(dir.path());
    loadConfiguration(out.config, out.texts, dir.path(), desktop, &out.boxes);
}

// The geometry written is config.window, the geometry just loaded. An ASSERT failing inside a
// helper ends only the helper, and the calling test goes on.
void save(const TempDir& dir, const Loaded& l, DesktopSize desktop = kDesktop) {
    ASSERT_TRUE(
        saveConfiguration(l.config, l.texts.language(), dir.path(), desktop, l.config.window));
}

// What a file that lacks the newer groups holds once read and written back with no change.
std::string writtenBackUnchanged() {
    // Baseline for the optional settings: a file holding only Language is loaded and saved with no
    // edits, so any group or key that shows up in the result was added by save itself.
    TempDir plain;
    writeFile(plain / "srv_config.ini", "[Common]\r\nLanguage = EN\r\n");
    Loaded p;
    load(plain, p);
    save(plain, p);
    return readFile(plain / "srv_config.ini");
}

TEST(Configuration, noFileGivesDefaultsAndFreshFileHasFixedLayout) {
    TempDir dir;
    Loaded l;
    // With no file at all, load must give every default and raise no warning box.
    load(dir, l);
    EXPECT_TRUE(l.boxes.boxes.empty());
    EXPECT_EQ(l.texts.language(), QStringLiteral("RU"));
    EXPECT_EQ(l.texts[Text::Ready], QStringLiteral("Готов к работе"));
    // With no file, Clients defaults to .\clients.xml; a file that exists but lacks Paths gives
    // .\clients.ini instead (see olderFileWithOnlyLanguage).
    EXPECT_EQ(l.config.clientsFile, QStringLiteral(".\\clients.xml"));
    EXPECT_EQ(l.config.reportPort, 47128);
    EXPECT_EQ(l.config.waitTime, 5);
    EXPECT_EQ(l.config.window.width, 455);
    // -65535 is the position value used whenever no stored geometry applies, in the x and the y
    // field alike.
    EXPECT_EQ(l.config.window.x, -65535);

    // A fresh save gives a fixed layout: the mark, then five groups in this order, CRLF line ends,
    // " = " between key and value, and a blank line between groups. Security, History and
    // KeepTrying are absent because everything is at its default.
    save(dir, l);
    EXPECT_EQ(readFile(dir / "srv_config.ini"), kBom +
                                                    "[Common]\r\n"
                                                    "Language = RU\r\n"
                                                    "UseEventLogger = 1\r\n"
                                                    "WarningMask = 0\r\n"
                                                    "ScreenRes = 1920*1080\r\n"
                                                    "WindowPosX = -65535\r\n"
                                                    "WindowPosY = -65535\r\n"
                                                    "WindowWidth = 455\r\n"
                                                    "WindowHeight = 200\r\n"
                                                    "SplitterHoriz = 80\r\n"
                                                    "SplitterVertc = 260\r\n"
                                                    "\r\n"
                                                    "[Network]\r\n"
                                                    "Broadcast = 0\r\n"
                                                    "Broadcast_IP = 0.0.0.0\r\n"
                                                    "ProtoUseTCP = 0\r\n"
                                                    "PortListen = 47128\r\n"
                                                    "PortSender = 47127\r\n"
                                                    "\r\n"
                                                    "[Paths]\r\n"
                                                    "Clients = .\\clients.xml\r\n"
                                                    "Templates = .\\templates.ini\r\n"
                                                    "\r\n"
                                                    "[Messages]\r\n"
                                                    "Timer = 5\r\n"
                                                    "Measure = 1\r\n"
                                                    "\r\n"
                                                    "[Scanner]\r\n"
                                                    "SaveFormatName = 1\r\n"
                                                    "SaveFormatValue = 1\r\n");
}

TEST(Configuration, olderFileWithOnlyLanguage) {
    TempDir dir;
    writeFile(dir / "srv_config.ini", "[Common]\r\nLanguage = EN\r\n");
    Loaded l;
    load(dir, l);
    EXPECT_EQ(l.texts.language(), QStringLiteral("EN"));
    EXPECT_EQ(l.texts[Text::Ready], QStringLiteral("Ready"));
    // The Clients default here differs from the no-file case, which gives .\clients.xml.
    EXPECT_EQ(l.config.clientsFile, QStringLiteral(".\\clients.ini"));
    EXPECT_EQ(l.config.templatesFile, QStringLiteral(".\\templates.ini"));
    EXPECT_EQ(l.config.reportPort, 47128);
    EXPECT_EQ(l.config.clientPort, 47127);
    EXPECT_EQ(l.config.waitTime, 5);
    EXPECT_EQ(l.config.window.width, 455);  // no ScreenRes: geometry reset
}

TEST(Configuration, languageCodes) {
    // Codes are matched without regard to case ("en", "ru"); an unknown or empty code falls back
    // to RU and raises exactly one warning box.
    const struct {
        const char* inFile;
        const char* language;
        bool warned;
    } cases[] = {{"en", "EN", false},
                 {"EN", "EN", false},
                 {"ru", "RU", false},
                 {"DE", "RU", true},
                 {"", "RU", true}};
    for (const auto& c : cases) {
        TempDir dir;
        // Plain LF line ends, which reading must accept as well as CRLF.
        writeFile(dir / "srv_config.ini", std::string("[Common]\nLanguage = ") + c.inFile + "\n");
        Loaded l;
        load(dir, l);
        EXPECT_EQ(l.texts.language(), QString::fromUtf8(c.language)) << c.inFile;
        // ASSERT, not EXPECT, so a wrong count ends the test before boxes[0] is read.
        ASSERT_EQ(l.boxes.boxes.size(), c.warned ? 1u : 0u) << c.inFile;
        if (c.warned) {
            EXPECT_EQ(l.boxes.boxes[0].title, QStringLiteral("Warning"));
            EXPECT_EQ(l.boxes.boxes[0].text,
                      QStringLiteral("Incorrect language setting, only RU or EN are permissible.\n"
                                     "Application was launched with default 'RU' setting."));
            EXPECT_EQ(l.boxes.boxes[0].icon, tw::platform::BoxIcon::Warning);
        }
        // Save writes the resolved code in upper case, so "en" comes back as EN and "DE" as RU.
        save(dir, l);
        EXPECT_NE(
            readFile(dir / "srv_config.ini").find(std::string("Language = ") + c.language + "\r\n"),
            std::string::npos)
            << c.inFile;
    }
}

TEST(Configuration, valuesAsTheFileHoldsThem) {
    TempDir dir;
    // One file mixes valid, non-numeric and out-of-range values, with the groups in an unusual
    // order and LF line ends.
    writeFile(dir / "srv_config.ini",
              "[Network]\nPortListen = 50000\nPortSender = x\nProtoUseTCP = 257\n"
              "Broadcast_IP = 10.0.0.255\n"
              "[Messages]\nTimer = -3\nMeasure = 258\n"
              "[Common]\nLanguage = EN\nUseEventLogger = abc\nWarningMask = 1\n"
              "ScreenRes = 1920*1080\nWindowPosX = 10\nWindowPosY = 20\nWindowWidth = 800\n"
              "WindowHeight = 600\nSplitterHoriz = 90\nSplitterVertc = 300\n"
              "[Scanner]\nSaveFormatName = 2\nSaveFormatValue = 0\n");
    Loaded l;
    load(dir, l);
    const ServerConfig& c = l.config;
    EXPECT_EQ(c.reportPort, 50000);
    EXPECT_EQ(c.clientPort, 0);                     // not a number
    EXPECT_EQ(c.transport, MailingTransport::Udp);  // 257 does not fit a byte: the default
    EXPECT_EQ(c.waitUnit, TimeUnit::Minutes);       // 258 likewise
    EXPECT_EQ(c.waitTime, -3);
    // "abc" reads as 0, just as the non-numeric PortSender does.
    EXPECT_EQ(c.eventLogSwitch, 0);
    // WarningMask = 1 sets udpWarningShown.
    EXPECT_TRUE(c.udpWarningShown);
    EXPECT_EQ(c.broadcastAddress, QStringLiteral("10.0.0.255"));
    // SaveFormatName = 2 maps to Fqdn and SaveFormatValue = 0 maps to Address.
    EXPECT_EQ(c.scanCaption, ScanField::Fqdn);
    EXPECT_EQ(c.scanAddress, ScanField::Address);
    EXPECT_EQ(c.window.x, 10);
    EXPECT_EQ(c.window.y, 20);
    EXPECT_EQ(c.window.width, 800);
    EXPECT_EQ(c.window.height, 600);
    EXPECT_EQ(c.window.splitterHoriz, 90);
    EXPECT_EQ(c.window.splitterVertc, 300);
    // The PortBusy text is built with the port just read, 50000, so the texts depend on the
    // configuration that load returns.
    EXPECT_EQ(l.texts[Text::PortBusy], QStringLiteral("Can't open port 50000. Already busy?"));

    // The same geometry saved for another desktop size is not applied.
    Loaded other;
    // The file's ScreenRes is 1920*1080 and this desktop is 1280*1024, so each of the six geometry
    // fields takes its default.
    load(dir, other, DesktopSize{1280, 1024});
    EXPECT_EQ(other.config.window.x, -65535);
    EXPECT_EQ(other.config.window.y, -65535);
    EXPECT_EQ(other.config.window.width, 455);
    EXPECT_EQ(other.config.window.height, 200);
    EXPECT_EQ(other.config.window.splitterHoriz, 80);
    EXPECT_EQ(other.config.window.splitterVertc, 260);
}

// A number the field cannot hold, or a geometry no window on this desktop can have, reads as
// a missing key would; the edge values themselves are kept.
TEST(Configuration, numbersOutOfRangeTakeTheDefault) {
    const struct {
        const char* line;  // in its group
        const char* group;
        // Widened to int64 so int fields and the byte-sized waitUnit fit in one column of expected
        // values.
        std::function<std::int64_t(const ServerConfig&)> field;
        std::int64_t expected;
    } cases[] = {
        {"Timer = 99999999999999999999", "Messages", [](auto& c) { return c.waitTime; }, 5},
        {"Timer = 2147483648", "Messages", [](auto& c) { return c.waitTime; }, 5},
        {"Timer = -2147483648", "Messages", [](auto& c) { return c.waitTime; }, -2147483648LL},
        {"Measure = 300", "Messages", [](auto& c) { return static_cast<int>(c.waitUnit); }, 1},
        {"Measure = 255", "Messages", [](auto& c) { return static_cast<int>(c.waitUnit); }, 255},
        {"Measure = -1", "Messages", [](auto& c) { return static_cast<int>(c.waitUnit); }, 1},
        {"PortListen = 4294967296", "Network", [](auto& c) { return c.reportPort; }, 47128},
        {"WindowWidth = 2147483647", "Common", [](auto& c) { return c.window.width; }, 455},
        {"WindowWidth = -2147483649", "Common", [](auto& c) { return c.window.width; }, 455},
        {"WindowWidth = 3840", "Common", [](auto& c) { return c.window.width; }, 3840},
        {"WindowWidth = 3841", "Common", [](auto& c) { return c.window.width; }, 455},
        {"WindowHeight = 2147483647", "Common", [](auto& c) { return c.window.height; }, 200},
        {"WindowHeight = 2160", "Common", [](auto& c) { return c.window.height; }, 2160},
        {"WindowPosX = -65535", "Common", [](auto& c) { return c.window.x; }, -65535},
        {"WindowPosY = 65536", "Common", [](auto& c) { return c.window.y; }, -65535},
        {"SplitterHoriz = -1", "Common", [](auto& c) { return c.window.splitterHoriz; }, 80},
        {"SplitterVertc = 65536", "Common", [](auto& c) { return c.window.splitterVertc; }, 260},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        const std::string group = c.group;
        // Every file carries ScreenRes matching kDesktop, so geometry cases are judged by range
        // rather than reset by a desktop mismatch. Cases for Common append to that group instead
        // of opening it again.
        writeFile(dir / "srv_config.ini", "[Common]\nScreenRes = 1920*1080\n" +
                                              (group == "Common" ? "" : "[" + group + "]\n") +
                                              c.line + "\n");
        Loaded l;
        load(dir, l);
        EXPECT_EQ(c.field(l.config), c.expected);
    }
}

// Qt's own conversions drop a leading U+FEFF; a value that begins with one (a file pasted
// together from others) is written back with it.
TEST(Configuration, valueBeginningWithAByteOrderMarkIsSavedAsRead) {
    TempDir dir;
    // The file starts with the mark, and the value itself starts with the same bytes; only the
    // first occurrence counts as the file's mark.
    writeFile(dir / "srv_config.ini",
              kBom + "[Network]\r\nBroadcast_IP = \xEF\xBB\xBF 10.0.0.255\r\n");
    Loaded l;
    load(dir, l);
    // Reading keeps the U+FEFF character, and the space after it, as part of the value.
    EXPECT_EQ(l.config.broadcastAddress, QChar(0xFEFF) + QStringLiteral(" 10.0.0.255"));
    save(dir, l);
    EXPECT_NE(readFile(dir / "srv_config.ini").find("Broadcast_IP = \xEF\xBB\xBF 10.0.0.255\r\n"),
              std::string::npos);
}

TEST(Configuration, migrationOfOlderFileName) {
    {
        TempDir dir;
        // Only the old name exists: it is renamed to srv_config.ini and its contents are what load
        // reads.
        writeFile(dir / "config.ini", "[Network]\nPortListen = 40000\n");
        Loaded l;
        load(dir, l);
        EXPECT_EQ(l.config.reportPort, 40000);
        EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
        EXPECT_TRUE(std::filesystem::exists(dir / "srv_config.ini"));
    }
    {
        TempDir dir;
        writeFile(dir / "config.ini", "[Network]\nPortListen = 40000\n");
        // Both names exist: the newer file wins, and config.ini is left with its bytes unchanged.
        writeFile(dir / "srv_config.ini", "[Network]\nPortListen = 41000\n");
        Loaded l;
        load(dir, l);
        EXPECT_EQ(l.config.reportPort, 41000);
        EXPECT_EQ(readFile(dir / "config.ini"), "[Network]\nPortListen = 40000\n");
    }
}

TEST(Configuration, saveKeepsForeignLinesAndMovesBroadcastOutOfMessages) {
    TempDir dir;
    // The mark is followed by an empty line, a foreign comment and a foreign key sit in Common,
    // and the broadcast keys sit in Messages, where they do not belong.
    writeFile(dir / "srv_config.ini",
              kBom +
                  "\r\n[Common]\r\nLanguage = EN\r\n; keep this comment\r\nMyOwnKey = 42\r\n"
                  "[Messages]\r\nBroadcast = 1\r\nBroadcast_IP = 1.2.3.255\r\nTimer = 7\r\n");
    Loaded l;
    load(dir, l);
    EXPECT_FALSE(l.config.broadcast);  // only group Network counts
    l.config.broadcast = true;
    // The live geometry (x, y, width, height, two splitters) differs from l.config.window, and the
    // saved file must show the live values (see the WindowPosX check below).
    const WindowGeometry live{5, 6, 700, 500, 100, 200};
    ASSERT_TRUE(saveConfiguration(l.config, l.texts.language(), dir.path(), kDesktop, live));

    const std::string file = readFile(dir / "srv_config.ini");
    EXPECT_EQ(file.rfind(kBom + "[Common]\r\n", 0), 0u) << "no empty line after the mark";
    EXPECT_NE(file.find("; keep this comment\r\n"), std::string::npos);
    EXPECT_NE(file.find("MyOwnKey = 42\r\n"), std::string::npos);
    // The broadcast keys are gone from Messages: Timer is directly followed by the default
    // Measure.
    EXPECT_NE(file.find("[Messages]\r\nTimer = 7\r\nMeasure = 1\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[Network]\r\nBroadcast = 1\r\nBroadcast_IP = 0.0.0.0\r\n"),
              std::string::npos);
    EXPECT_NE(file.find("WindowPosX = 5\r\nWindowPosY = 6\r\nWindowWidth = 700\r\n"
                        "WindowHeight = 500\r\nSplitterHoriz = 100\r\nSplitterVertc = 200\r\n"),
              std::string::npos);

    // Reloading shows broadcast now read from Network and the live width 700 in effect.
    Loaded again;
    load(dir, again);
    EXPECT_TRUE(again.config.broadcast);
    EXPECT_EQ(again.config.window.width, 700);
}

TEST(Configuration, unreadableFileIsNotReplaced) {
    TempDir dir;
    // A directory in place of the file cannot be read: load gives defaults, save returns false,
    // and the directory stays where it was.
    std::filesystem::create_directory(dir / "srv_config.ini");
    Loaded l;
    load(dir, l);
    EXPECT_EQ(l.config.clientsFile, QStringLiteral(".\\clients.xml"));
    EXPECT_FALSE(
        saveConfiguration(l.config, l.texts.language(), dir.path(), kDesktop, l.config.window));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "srv_config.ini"));
}

TEST(InterfaceTexts, everyEntryInBothLanguages) {
    InterfaceTexts t;
    // Arguments are the language code, the port put into PortBusy, and the notifier, which is null
    // here.
    t.setLanguage(QStringLiteral("EN"), 47128, nullptr);
    EXPECT_EQ(t[Text::ErrorTitle], QStringLiteral("Error"));
    EXPECT_EQ(t[Text::Donate],
              QStringLiteral("Donate by ") + QString::fromUtf16(kDonationServiceName));
    EXPECT_EQ(t[Text::PortBusy], QStringLiteral("Can't open port 47128. Already busy?"));
    t.setLanguage(QStringLiteral("RU"), 47130, nullptr);
    EXPECT_EQ(t[Text::PortBusy], QStringLiteral("Не могу открыть порт 47130. Уже используется?"));
    EXPECT_EQ(t[Text::ClientsParseError], QStringLiteral("Ошибка в структуре clients.xml:"));
    // Every id up to Count has non-empty text in both tables. After RU is set, each entry begins
    // with its Russian table text; the check is a prefix, so an entry may hold more than its table
    // text.
    for (int i = 0; i < static_cast<int>(Text::Count); ++i) {
        const auto id = static_cast<Text>(i);
        EXPECT_FALSE(InterfaceTexts::english(id).isEmpty()) << i;
        EXPECT_FALSE(InterfaceTexts::russian(id).isEmpty()) << i;
        EXPECT_EQ(t[id].startsWith(InterfaceTexts::russian(id)), true) << i;
    }
}

}  // namespace

TEST(Configuration, securityGroupIsReadAndWrittenBackOnlyWhereItIs) {
    TempDir dir;
    // FutureKey is not a key the server knows, yet it must keep its place in the group on save.
    writeFile(dir / "srv_config.ini",
              "[Security]\r\nSigningKey = .\\keys\\operator.key\r\nOfficeKey = /etc/office.key\r\n"
              "MaxClockSkew = 120\r\nFutureKey = kept\r\n");
    Loaded l;
    load(dir, l);
    EXPECT_EQ(l.config.signingKey, QStringLiteral(".\\keys\\operator.key"));
    EXPECT_EQ(l.config.officeKey, QStringLiteral("/etc/office.key"));
    EXPECT_EQ(l.config.maxClockSkew, 120);
    // Changing one value in memory and saving rewrites just that line, in place, inside the group.
    l.config.maxClockSkew = 30;
    save(dir, l);
    const std::string saved = readFile(dir / "srv_config.ini");
    EXPECT_NE(
        saved.find("[Security]\r\nSigningKey = .\\keys\\operator.key\r\n"
                   "OfficeKey = /etc/office.key\r\nMaxClockSkew = 30\r\nFutureKey = kept\r\n"),
        std::string::npos)
        << saved;

    // A skew no clock can keep to counts as missing.
    for (const char* skew : {"0", "-5", "abc", "4294967296"}) {
        writeFile(dir / "srv_config.ini", std::string("[Security]\nMaxClockSkew = ") + skew + "\n");
        Loaded m;
        load(dir, m);
        EXPECT_EQ(m.config.maxClockSkew, 600) << skew;
        EXPECT_TRUE(m.config.signingKey.isEmpty());
    }

    // An existing file without the group, and no key set: the group is not added (the file
    // stays as a server without keys always wrote it). A key set in memory brings it.
    TempDir plain;
    // An existing file without a Security group, and no key set in memory.
    writeFile(plain / "srv_config.ini", "[Common]\r\nLanguage = EN\r\n");
    Loaded p;
    load(plain, p);
    save(plain, p);
    EXPECT_EQ(readFile(plain / "srv_config.ini").find("Security"), std::string::npos);
    // Setting one key makes save append the whole group: an empty SigningKey is written as
    // "SigningKey = " and the skew takes its default 600.
    p.config.officeKey = QStringLiteral("office.key");
    save(plain, p);
    EXPECT_NE(
        readFile(plain / "srv_config.ini")
            .find(
                "[Security]\r\nSigningKey = \r\nOfficeKey = office.key\r\nMaxClockSkew = 600\r\n"),
        std::string::npos);
}

// The record's bounds: read within their ranges, written back only where the group is or a
// bound differs from the default.
TEST(Configuration, historyBoundsAreReadWithinTheirRangesAndWrittenBackOnlyWhereTheyAre) {
    TempDir dir;
    // 500 mailings and 90000 entries are both inside the accepted ranges, so both are read as
    // written.
    writeFile(dir / "srv_config.ini", "[History]\r\nKeepMailings = 500\r\nKeepEntries = 90000\r\n");
    Loaded l;
    load(dir, l);
    EXPECT_EQ(l.config.keepMailings, 500);
    EXPECT_EQ(l.config.keepEntries, 90000);
    save(dir, l);
    EXPECT_NE(readFile(dir / "srv_config.ini")
                  .find("[History]\r\nKeepMailings = 500\r\nKeepEntries = 90000\r\n"),
              std::string::npos);

    // Each row has one bad value for each field. Mailings 0, -1, 10000001 and empty all give
    // 10000; entries 999, 2000000001, x and 4294967296 all give 20000000.
    const std::pair<const char*, const char*> outside[] = {
        {"0", "999"}, {"-1", "2000000001"}, {"10000001", "x"}, {"", "4294967296"}};
    for (const auto& [mailings, entries] : outside) {
        writeFile(dir / "srv_config.ini", std::string("[History]\nKeepMailings = ") + mailings +
                                              "\nKeepEntries = " + entries + "\n");
        Loaded m;
        load(dir, m);
        EXPECT_EQ(m.config.keepMailings, 10000) << mailings;
        EXPECT_EQ(m.config.keepEntries, 20000000) << entries;
    }

    EXPECT_EQ(writtenBackUnchanged().find("History"), std::string::npos);
}

// How long a mailing keeps trying: minutes or the end of the day, anything else the default;
// written back only where the file has it or the choice differs from the default.
TEST(Configuration, keepTryingIsReadAsMinutesOrEndOfDayAndWrittenBackOnlyWhereItIs) {
    // 0 means the waiting time, and minutes run from 60 up to 10080 (10081 is refused). EndOfDay
    // is matched without regard to case or surrounding spaces. A negative, a unit suffix or an
    // empty value falls back to the waiting time.
    const std::pair<const char*, KeepTrying> cases[] = {
        {"0", KeepTrying::waitingTime()},         {"60", KeepTrying::forMinutes(60)},
        {"10080", KeepTrying::forMinutes(10080)}, {"EndOfDay", KeepTrying::endOfDay()},
        {" endofday ", KeepTrying::endOfDay()},   {"10081", KeepTrying::waitingTime()},
        {"-1", KeepTrying::waitingTime()},        {"1h", KeepTrying::waitingTime()},
        {"", KeepTrying::waitingTime()},
    };
    for (const auto& [text, expected] : cases) {
        TempDir dir;
        writeFile(dir / "srv_config.ini",
                  std::string("[Messages]\r\nKeepTrying = ") + text + "\r\n");
        Loaded l;
        load(dir, l);
        EXPECT_EQ(l.config.keepTrying, expected) << text;
    }

    TempDir dir;
    writeFile(dir / "srv_config.ini", "[Messages]\r\nKeepTrying = EndOfDay\r\n");
    Loaded l;
    load(dir, l);
    // Minutes are written as a bare number, so 1440 is written as "KeepTrying = 1440".
    l.config.keepTrying = KeepTrying::forMinutes(1440);
    save(dir, l);
    EXPECT_NE(readFile(dir / "srv_config.ini").find("KeepTrying = 1440\r\n"), std::string::npos);
    // The default is written as 0 rather than dropped, because the file already had the key.
    l.config.keepTrying = KeepTrying::waitingTime();
    save(dir, l);
    EXPECT_NE(readFile(dir / "srv_config.ini").find("KeepTrying = 0\r\n"), std::string::npos)
        << "a file that has the key keeps it";

    EXPECT_EQ(writtenBackUnchanged().find("KeepTrying"), std::string::npos);
}

TEST(Configuration, keepTryingEndsAfterItsMinutesOrAtTheNextMidnight) {
    // Thirty seconds before midnight, so end of day lands 30 s after the send time.
    const QDateTime sent(QDate(2024, 3, 5), QTime(23, 59, 30));
    // The waiting-time choice has no end of its own and returns an invalid QDateTime.
    EXPECT_FALSE(KeepTrying::waitingTime().until(sent).isValid());
    EXPECT_EQ(KeepTrying::forMinutes(60).until(sent), sent.addSecs(3600));
    // The second argument sets the length of a minute in milliseconds: 60 minutes of 1000 ms end
    // 60 s after the send.
    EXPECT_EQ(KeepTrying::forMinutes(60).until(sent, 1000), sent.addSecs(60)) << "a short minute";
    // 999999 minutes are capped at seven days (604800 s), matching the 10080-minute limit on
    // reading.
    EXPECT_EQ(KeepTrying::forMinutes(999999).until(sent), sent.addSecs(7 * 24 * 3600));
    EXPECT_EQ(KeepTrying::endOfDay().until(sent), QDateTime(QDate(2024, 3, 6), QTime(0, 0)));
}
