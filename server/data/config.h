#pragma once
// The server's settings record and its file srv_config.ini in the start-up folder.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>

#include "server/data/texts.h"

namespace tw::prefs {
class PrefsFile;
}

namespace tw::server {

inline constexpr char kConfigFileName[] = "srv_config.ini";
inline constexpr char kOldConfigFileName[] = "config.ini";
inline constexpr std::int32_t kKeepWindowEdge = -65535;  // leave the coordinate as opened

// The unit of the waiting time. The file may hold another number; it is kept as it is, and
// a mailing then keeps the waiting time it had.
enum class TimeUnit : std::uint8_t { Seconds = 0, Minutes = 1, Hours = 2 };

// How mailings and the check probe go to each client. The file may hold another number; it
// is kept as it is and sends over UDP, but is no choice of UDP that the one-time UDP warning
// would be about.
enum class MailingTransport : std::uint8_t { Udp = 0, Tcp = 1 };

// What a scan writes for each client it found, as caption and as address. The file may hold
// another number; it is kept as it is (the settings dialog then shows no choice), and the
// scan writes the address.
enum class ScanField : std::uint8_t { Address = 0, NetbiosName = 1, Fqdn = 2 };

// How long a mailing goes on trying to reach the clients it has not reached, sending them the
// same message again: only for its waiting time (one attempt, as mailings always had), for a
// number of minutes from its sending, or until the end of the day it was sent on.
struct KeepTrying {
    enum class Kind : std::uint8_t { WaitingTime, Minutes, EndOfDay };
    // The longest a mailing keeps trying: a week.
    static constexpr std::int32_t kMaxMinutes = 7 * 24 * 60;

    bool operator==(const KeepTrying&) const = default;
    static KeepTrying waitingTime() { return {}; }
    static KeepTrying forMinutes(std::int32_t minutes) { return {Kind::Minutes, minutes}; }
    static KeepTrying endOfDay() { return {Kind::EndOfDay, 0}; }

    // When a mailing sent at `sent` stops trying; invalid for the waiting time only.
    // `minute` is the length of a minute (tests shorten it). Minutes beyond kMaxMinutes count
    // as kMaxMinutes.
    QDateTime until(const QDateTime& sent, std::int64_t minuteMs = 60'000) const;

    Kind kind = Kind::WaitingTime;
    std::int32_t minutes = 0;  // Kind::Minutes: 1 to kMaxMinutes
};

// The main window's place, inner size and splitter positions: as saved, or as the live window
// has them at close.
struct WindowGeometry {
    bool operator==(const WindowGeometry&) const = default;

    std::int32_t x = kKeepWindowEdge;
    std::int32_t y = kKeepWindowEdge;
    std::int32_t width = 455;
    std::int32_t height = 200;
    std::int32_t splitterHoriz = 80;
    std::int32_t splitterVertc = 260;
};

// The settings of a run. The defaults are those of a start without any file, and of a key
// that is missing from the file (the one exception, the clients database of an older file,
// is config.cpp's). Only config.cpp knows how the file names them.
struct ServerConfig {
    bool operator==(const ServerConfig&) const = default;

    // The event-log switch of the platform: 0 no records, 1 records and the event source
    // registered at start-up, another number records without the registration.
    std::uint8_t eventLogSwitch = 1;
    std::int32_t waitTime = 5;  // a mailing's waiting time for reports, in waitUnit
    TimeUnit waitUnit = TimeUnit::Minutes;
    bool broadcast = false;  // a mailing to the whole tree goes out as one UDP broadcast
    QString broadcastAddress = QStringLiteral("0.0.0.0");  // also of the discovery probe
    MailingTransport transport = MailingTransport::Udp;
    std::int32_t reportPort = 47128;  // where this server listens for the clients' reports
    std::int32_t clientPort = 47127;  // where the clients listen for messages and probes
    // As written in the file; open with dataFilePath.
    QString clientsFile = QStringLiteral(".\\clients.xml");
    QString templatesFile = QStringLiteral(".\\templates.ini");
    ScanField scanCaption = ScanField::NetbiosName;
    ScanField scanAddress = ScanField::NetbiosName;
    bool udpWarningShown = false;  // the one-time UDP warning has been shown
    WindowGeometry window;
    // Empty paths: nothing is signed and reports are taken as they come.
    QString signingKey;               // operator.key: signs every packet the server sends
    QString officeKey;                // office.key: reports without its MAC change nothing
    std::int32_t maxClockSkew = 600;  // seconds a report's time stamp may be off this clock
    // The record of mailings keeps at most this many mailings and client entries; beyond
    // either the oldest mailings are removed.
    std::int32_t keepMailings = 10'000;
    std::int32_t keepEntries = 20'000'000;
    // How long a mailing keeps trying unless the operator chooses otherwise when sending it.
    KeepTrying keepTrying;
};

struct DesktopSize {
    int width = 0;
    int height = 0;
};

// Takes over config.ini as srv_config.ini when only the older file exists.
void migrateConfigFile(const std::filesystem::path& baseDir);

// Fills `config` from <baseDir>/srv_config.ini and sets the language of `texts` (warning
// through `notifier`). A saved window geometry applies only when it was saved for a desktop
// of the size of `desktop`; otherwise the geometry gets its defaults. A number the field cannot
// hold, or a window geometry no desktop of that size can show (a size beyond twice the
// desktop, an edge or splitter beyond 65535), takes the default, as a missing key does.
void loadConfiguration(ServerConfig& config, InterfaceTexts& texts,
                       const std::filesystem::path& baseDir, DesktopSize desktop,
                       Notifier* notifier);

// Writes the record back, keeping every line of the file it does not own. `language` is the
// current code; the geometry is the window's live one. False when nothing could be written:
// a file that exists but cannot be read (or is no file) is left as it is, and so is the old
// file when the new one cannot be written; the caller tells the operator.
bool saveConfiguration(const ServerConfig& config, const QString& language,
                       const std::filesystem::path& baseDir, DesktopSize desktop,
                       const WindowGeometry& geometry);

// The two halves of the above on a file already in memory: what loadConfiguration reads
// from an existing file, and the changes saveConfiguration makes before writing.
void readConfiguration(const prefs::PrefsFile& file, ServerConfig& config, InterfaceTexts& texts,
                       DesktopSize desktop, Notifier* notifier);
void writeConfiguration(prefs::PrefsFile& file, const ServerConfig& config, const QString& language,
                        DesktopSize desktop, const WindowGeometry& geometry);

}  // namespace tw::server
