#pragma once
// The settings an installer hands the client (the MSI's PORT, OPERATORKEY and OFFICEKEY),
// written into cln_config.ini with everything else of the file (comments, other keys, keys an
// administrator edited) kept as it is.
#include <filesystem>
#include <string>

namespace tw::client {

struct InstallSettings {
    std::string port;         // Net.PortListen; empty: left as it is
    std::string operatorKey;  // Sec.OperatorKey; empty: left as it is
    std::string officeKey;    // Sec.OfficeKey; empty: left as it is
};

// Empty on success, else what is wrong, in words that name the setting.
std::string applyInstallSettings(const std::filesystem::path& file, const InstallSettings& s);

}  // namespace tw::client
