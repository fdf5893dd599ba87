/*
 * Checks the port text first, then loads the existing prefs file if there is one, sets only the
 * keys given a value, and saves it back without a byte order mark. Returns an empty string on
 * success or a one-line error, and writes nothing when the port is refused.
 */
#include "client/install_settings.h"

#include <algorithm>

#include "common/prefs.h"
#include "common/text.h"

namespace tw::client {

std::string applyInstallSettings(const std::filesystem::path& file, const InstallSettings& s) {
    if (!s.port.empty()) {
        // At most five digits keeps stoi() from failing, and the empty text never gets here. For
        // example, "080" passes as 80, while "0" and "65536" are refused by the range check.
        const bool digits = s.port.size() <= 5 && std::all_of(s.port.begin(), s.port.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (!digits || std::stoi(s.port) < 1 || std::stoi(s.port) > 65535)
            return "PORT: \"" + s.port + "\" is not a port number from 1 to 65535";
    }
    prefs::PrefsFile f;
    // A missing file is made; one that cannot be read is left alone rather than replaced.
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && !f.load(file))
        return pathToUtf8(file) + ": cannot be read";
    if (!s.port.empty()) f.setString("Network", "Net.PortListen", s.port);
    if (!s.operatorKey.empty()) f.setString("Security", "Sec.OperatorKey", s.operatorKey);
    if (!s.officeKey.empty()) f.setString("Security", "Sec.OfficeKey", s.officeKey);
    prefs::WriteStyle style;
    style.byteOrderMark = false;
    if (!f.save(file, style)) return pathToUtf8(file) + ": cannot be written";
    return {};
}

}  // namespace tw::client
