#include "server/data/config.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/prefs.h"

namespace tw::server {

namespace fs = std::filesystem;

namespace {

QString screenRes(DesktopSize d) {
    return QString::number(d.width) + u'*' + QString::number(d.height);
}

QString readText(const prefs::PrefsFile& p, const char* group, const char* key,
                 const QString& def) {
    const auto v = p.find(group, key);
    return v ? fromFileText(*v) : def;
}

// A number outside [lo, hi] is treated like a missing key: cut to the field's width it would
// turn into some unrelated value (2147483648 into -2147483648).
std::int32_t readInt(const prefs::PrefsFile& p, const char* group, const char* key,
                     std::int32_t def, std::int64_t lo = std::numeric_limits<std::int32_t>::min(),
                     std::int64_t hi = std::numeric_limits<std::int32_t>::max()) {
    const std::int64_t v = p.getInt(group, key, def);
    return v < lo || v > hi ? def : static_cast<std::int32_t>(v);
}

std::uint8_t readByte(const prefs::PrefsFile& p, const char* group, const char* key,
                      std::uint8_t def) {
    return static_cast<std::uint8_t>(readInt(p, group, key, def, 0, 255));
}

// Window edges and splitter positions beyond this are no screen's; -65535 is the "keep as
// opened" mark.
constexpr std::int64_t kMaxCoordinate = 65535;

// A window can be dragged somewhat beyond the desktop, but one of more than twice its size was
// never saved from it; such a size would make the program allocate a window of gigabytes.
std::int64_t maxWindowExtent(int desktopExtent) {
    return desktopExtent > 0 ? 2 * static_cast<std::int64_t>(desktopExtent) : kMaxCoordinate;
}

// A file without the key comes from the version that kept clients in clients.ini.
const QString kOldClientsFile = QStringLiteral(".\\clients.ini");

// WarningMask: bit value 1 says that the one-time UDP warning has been shown.
constexpr std::uint8_t kUdpWarningBit = 1;

// KeepTrying is written as minutes (0: the waiting time only) or as this word.
constexpr char kEndOfDay[] = "EndOfDay";

KeepTrying readKeepTrying(const prefs::PrefsFile& p, const KeepTrying& def) {
    const auto v = p.find("Messages", "KeepTrying");
    if (!v) return def;
    const QString text = fromFileText(*v).trimmed();
    if (text.compare(QLatin1String(kEndOfDay), Qt::CaseInsensitive) == 0)
        return KeepTrying::endOfDay();
    bool ok = false;
    const int minutes = text.toInt(&ok);
    if (!ok || minutes < 0 || minutes > KeepTrying::kMaxMinutes) return def;
    return minutes == 0 ? KeepTrying::waitingTime() : KeepTrying::forMinutes(minutes);
}

std::string keepTryingText(const KeepTrying& k) {
    switch (k.kind) {
        case KeepTrying::Kind::Minutes:
            return std::to_string(k.minutes);
        case KeepTrying::Kind::EndOfDay:
            return kEndOfDay;
        default:
            return "0";
    }
}

}  // namespace

QDateTime KeepTrying::until(const QDateTime& sent, std::int64_t minuteMs) const {
    switch (kind) {
        case Kind::Minutes:
            return sent.addMSecs(static_cast<qint64>(std::clamp(minutes, 1, kMaxMinutes)) *
                                 minuteMs);
        case Kind::EndOfDay:
            return QDateTime(sent.date().addDays(1), QTime(0, 0));
        default:
            return {};
    }
}

void migrateConfigFile(const fs::path& baseDir) {
    std::error_code ec;
    const fs::path oldFile = baseDir / kOldConfigFileName;
    const fs::path newFile = baseDir / kConfigFileName;
    if (fs::exists(oldFile, ec) && !fs::exists(newFile, ec)) fs::rename(oldFile, newFile, ec);
}

void loadConfiguration(ServerConfig& config, InterfaceTexts& texts, const fs::path& baseDir,
                       DesktopSize desktop, Notifier* notifier) {
    prefs::PrefsFile p;
    if (!p.load(baseDir / kConfigFileName)) {
        config = ServerConfig{};
        texts.setLanguage(QStringLiteral("RU"), config.reportPort, notifier);
        return;
    }
    readConfiguration(p, config, texts, desktop, notifier);
}

void readConfiguration(const prefs::PrefsFile& p, ServerConfig& config, InterfaceTexts& texts,
                       DesktopSize desktop, Notifier* notifier) {
    const ServerConfig d;
    const auto byteOf = [](auto value) { return static_cast<std::uint8_t>(value); };
    config.scanCaption =
        static_cast<ScanField>(readByte(p, "Scanner", "SaveFormatName", byteOf(d.scanCaption)));
    config.scanAddress =
        static_cast<ScanField>(readByte(p, "Scanner", "SaveFormatValue", byteOf(d.scanAddress)));

    config.transport =
        static_cast<MailingTransport>(readByte(p, "Network", "ProtoUseTCP", byteOf(d.transport)));
    config.reportPort = readInt(p, "Network", "PortListen", d.reportPort);
    config.clientPort = readInt(p, "Network", "PortSender", d.clientPort);
    config.broadcast = readByte(p, "Network", "Broadcast", d.broadcast ? 1 : 0) == 1;
    config.broadcastAddress = readText(p, "Network", "Broadcast_IP", d.broadcastAddress);

    config.clientsFile = readText(p, "Paths", "Clients", kOldClientsFile);
    config.templatesFile = readText(p, "Paths", "Templates", d.templatesFile);

    config.signingKey = readText(p, "Security", "SigningKey", d.signingKey);
    config.officeKey = readText(p, "Security", "OfficeKey", d.officeKey);
    // No skew at all would refuse every report that took a millisecond; a negative one, all.
    config.maxClockSkew = readInt(p, "Security", "MaxClockSkew", d.maxClockSkew, 1);

    // A record of no mailing at all, or one beyond any disk, is no bound an operator meant.
    config.keepMailings = readInt(p, "History", "KeepMailings", d.keepMailings, 1, 10'000'000);
    config.keepEntries = readInt(p, "History", "KeepEntries", d.keepEntries, 1'000, 2'000'000'000);

    config.waitTime = readInt(p, "Messages", "Timer", d.waitTime);
    config.waitUnit = static_cast<TimeUnit>(readByte(p, "Messages", "Measure", byteOf(d.waitUnit)));
    config.keepTrying = readKeepTrying(p, d.keepTrying);

    texts.setLanguage(readText(p, "Common", "Language", QStringLiteral("RU")), config.reportPort,
                      notifier);
    config.eventLogSwitch = readByte(p, "Common", "UseEventLogger", d.eventLogSwitch);
    config.udpWarningShown =
        (readByte(p, "Common", "WarningMask", d.udpWarningShown ? kUdpWarningBit : 0) &
         kUdpWarningBit) != 0;

    config.window = WindowGeometry{};
    if (readText(p, "Common", "ScreenRes", QString()) == screenRes(desktop)) {
        const auto edge = [&](const char* key, std::int32_t def) {
            return readInt(p, "Common", key, def, -kMaxCoordinate, kMaxCoordinate);
        };
        const auto extent = [&](const char* key, std::int32_t def, int desktopExtent) {
            return readInt(p, "Common", key, def, 0, maxWindowExtent(desktopExtent));
        };
        WindowGeometry& w = config.window;
        w.x = edge("WindowPosX", w.x);
        w.y = edge("WindowPosY", w.y);
        w.width = extent("WindowWidth", w.width, desktop.width);
        w.height = extent("WindowHeight", w.height, desktop.height);
        w.splitterHoriz = extent("SplitterHoriz", w.splitterHoriz, 0);
        w.splitterVertc = extent("SplitterVertc", w.splitterVertc, 0);
    }
}

bool saveConfiguration(const ServerConfig& c, const QString& language, const fs::path& baseDir,
                       DesktopSize desktop, const WindowGeometry& g) {
    const fs::path file = baseDir / kConfigFileName;
    prefs::PrefsFile p;
    std::error_code ec;
    // A file that exists but cannot be read is left alone rather than replaced by one that
    // lost its unknown lines.
    if (!p.load(file) && fs::exists(file, ec)) return false;
    writeConfiguration(p, c, language, desktop, g);
    prefs::WriteStyle style;
    style.byteOrderMark = true;
    style.blankLineAfterMark = false;  // the first header follows the mark directly
    return p.save(file, style);
}

void writeConfiguration(prefs::PrefsFile& p, const ServerConfig& c, const QString& language,
                        DesktopSize desktop, const WindowGeometry& g) {
    const auto text = [](const QString& s) { return toFileText(s); };
    const auto byteOf = [](auto value) { return static_cast<std::uint8_t>(value); };
    p.setString("Common", "Language", text(language));
    p.setInt("Common", "UseEventLogger", c.eventLogSwitch);
    p.setInt("Common", "WarningMask", c.udpWarningShown ? kUdpWarningBit : 0);
    p.setString("Common", "ScreenRes", text(screenRes(desktop)));
    p.setInt("Common", "WindowPosX", g.x);
    p.setInt("Common", "WindowPosY", g.y);
    p.setInt("Common", "WindowWidth", g.width);
    p.setInt("Common", "WindowHeight", g.height);
    p.setInt("Common", "SplitterHoriz", g.splitterHoriz);
    p.setInt("Common", "SplitterVertc", g.splitterVertc);

    p.setInt("Network", "Broadcast", c.broadcast ? 1 : 0);
    p.setString("Network", "Broadcast_IP", text(c.broadcastAddress));
    p.setInt("Network", "ProtoUseTCP", byteOf(c.transport));
    p.setInt("Network", "PortListen", c.reportPort);
    p.setInt("Network", "PortSender", c.clientPort);

    p.setString("Paths", "Clients", text(c.clientsFile));
    p.setString("Paths", "Templates", text(c.templatesFile));

    // Older versions kept the broadcast keys here.
    p.removeKey("Messages", "Broadcast");
    p.removeKey("Messages", "Broadcast_IP");
    p.setInt("Messages", "Timer", c.waitTime);
    p.setInt("Messages", "Measure", byteOf(c.waitUnit));
    // A file that never had the choice keeps the lines it always had.
    if (p.find("Messages", "KeepTrying") || c.keepTrying != KeepTrying{})
        p.setString("Messages", "KeepTrying", keepTryingText(c.keepTrying));

    p.setInt("Scanner", "SaveFormatName", byteOf(c.scanCaption));
    p.setInt("Scanner", "SaveFormatValue", byteOf(c.scanAddress));

    // A server that never had a key keeps the file it always wrote; once the group is there,
    // or a key is set, it is written like every other group.
    const ServerConfig d;
    if (p.hasGroup("Security") || c.signingKey != d.signingKey || c.officeKey != d.officeKey ||
        c.maxClockSkew != d.maxClockSkew) {
        p.setString("Security", "SigningKey", text(c.signingKey));
        p.setString("Security", "OfficeKey", text(c.officeKey));
        p.setInt("Security", "MaxClockSkew", c.maxClockSkew);
    }
    // The same for the record's bounds.
    if (p.hasGroup("History") || c.keepMailings != d.keepMailings ||
        c.keepEntries != d.keepEntries) {
        p.setInt("History", "KeepMailings", c.keepMailings);
        p.setInt("History", "KeepEntries", c.keepEntries);
    }
}

}  // namespace tw::server
