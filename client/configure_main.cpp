// tellwick_configure.exe: writes the settings an installer (or an administrator's script) hands
// the Windows client into its cln_config.ini, keeping the rest of the file.
//
//   tellwick_configure CONFIG [--port=N] [--operator-key=PATH] [--office-key=PATH]
//
// An option with an empty value leaves its key as it is. Exit code 0, or 1 with a message.
#include <ostream>
#include <string>
#include <vector>

#include "client/install_settings.h"
#include "common/platform/console.h"
#include "common/text.h"

int main(int argc, char** argv) {
    std::ostream out(tw::platform::standardOutputBuffer());
    const std::vector<std::string> args = tw::platform::commandLineArguments(argc, argv);
    std::string config;
    tw::client::InstallSettings s;
    for (const std::string& a : args) {
        const auto value = [&](std::string_view option) { return a.substr(option.size()); };
        if (a.rfind("--port=", 0) == 0) {
            s.port = value("--port=");
        } else if (a.rfind("--operator-key=", 0) == 0) {
            s.operatorKey = value("--operator-key=");
        } else if (a.rfind("--office-key=", 0) == 0) {
            s.officeKey = value("--office-key=");
        } else if (config.empty() && a.rfind("--", 0) != 0) {
            config = a;
        } else {
            out << "Unknown parameter: " << a << "\nUsage: tellwick_configure CONFIG [--port=N] "
                   "[--operator-key=PATH] [--office-key=PATH]" << std::endl;
            return 1;
        }
    }
    if (config.empty()) {
        out << "Usage: tellwick_configure CONFIG [--port=N] [--operator-key=PATH] "
               "[--office-key=PATH]" << std::endl;
        return 1;
    }
    const std::string error = tw::client::applyInstallSettings(tw::utf8Path(config), s);
    if (!error.empty()) {
        out << error << std::endl;
        return 1;
    }
    return 0;
}
