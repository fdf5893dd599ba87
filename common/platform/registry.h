#pragma once
// Values under HKEY_LOCAL_MACHINE: the real registry on Windows; on Linux a directory per key
// and a file per value under $TELLWICK_REGISTRY (or /var/lib/tellwick/registry). Key paths
// are written with backslashes ("SYSTEM\CurrentControlSet\..."), data is UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform::registry {

// The value's data (UTF-8), or nothing when the key or value cannot be read.
std::optional<std::string> readValue(std::string_view key, std::string_view value);
// Creates the key as needed and replaces the value (a string that may hold environment
// variables, as event message files are named) atomically. False when the key cannot be
// created or the value not written.
bool writeValue(std::string_view key, std::string_view value, std::string_view data);
// Removes a value; false when it could not be removed (a missing value counts as removed).
bool removeValue(std::string_view key, std::string_view value);

}  // namespace tw::platform::registry
