/*
 * Reads files under a size limit, and hands atomic replacement and one-write appends to the
 * platform layer. readFileUpTo tells TooLarge apart from other failures, and readWholeFile turns
 * every status but Ok into nullopt.
 */
#include "common/files.h"

#include <fstream>
#include <system_error>

#include "common/platform/file_io.h"

namespace tw {

namespace fs = std::filesystem;

FileBytes readFileUpTo(const fs::path& path, std::size_t maxBytes) {
    FileBytes out;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return out;
    const auto size = fs::file_size(path, ec);
    if (ec) return out;
    if (size > maxBytes) {
        out.status = FileBytes::Status::TooLarge;
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // gcount() shrinks the buffer when the file shrank after file_size(), so a short file comes
    // back as what was read, not padded with zero bytes.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return out;
    // A file that grows while it is read keeps the limit all the same.
    if (bytes.size() == size && in.peek() != std::ifstream::traits_type::eof()) {
        char c;
        while (bytes.size() <= maxBytes && in.get(c)) bytes.push_back(c);
        if (bytes.size() > maxBytes) {
            out.status = FileBytes::Status::TooLarge;
            return out;
        }
    }
    out.status = FileBytes::Status::Ok;
    out.bytes = std::move(bytes);
    return out;
}

std::optional<std::string> readWholeFile(const fs::path& path, std::size_t maxBytes) {
    FileBytes f = readFileUpTo(path, maxBytes);
    if (f.status != FileBytes::Status::Ok) return std::nullopt;
    return std::move(f.bytes);
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes) {
    return platform::replaceFileAtomically(path, bytes);
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes, fs::perms permissions) {
    return platform::replaceFileAtomically(path, bytes, permissions);
}

void appendWhole(const char* path, std::string_view bytes) {
    platform::appendInOneWrite(path, bytes);
}

}  // namespace tw
