/*
 * UTF-8 and UTF-16 conversion that replaces each malformed sequence with U+FFFD instead of
 * failing, ASCII-only upper-casing, JSON string quoting, and conversion of paths to and from
 * UTF-8.
 */
#include "common/text.h"

#include <cstdio>

namespace tw {

std::u16string utf8ToUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    // True when byte k after the lead exists and has the continuation form 10xxxxxx; the bounds
    // check keeps a truncated end from being read past.
    auto cont = [&](size_t k) {
        return i + k < in.size() && (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    };
    while (i < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        char32_t cp = 0xFFFD;
        // An invalid lead byte, or a lead without enough continuation bytes, consumes one byte and
        // yields U+FFFD, and the next byte is then tried as a new lead.
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && cont(1)) {
            cp = ((c & 0x1F) << 6) | (in[i + 1] & 0x3F);
            len = 2;
            // Overlong forms are refused: C0 80 decodes to 0 and becomes U+FFFD, though both bytes
            // are still consumed.
            if (cp < 0x80) cp = 0xFFFD;
        } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((c & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            len = 3;
            // Encoded surrogates, ED A0 80 through ED BF BF, are refused in the same way as
            // overlong forms.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((c & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) |
                 (in[i + 3] & 0x3F);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        i += len;
        // Code points above U+FFFF become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives D83D then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A lone or reversed surrogate becomes U+FFFD, written as EF BF BD, instead of producing an
// invalid byte sequence.
std::string utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
            // written as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a field cut inside a surrogate pair
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Only a to z change, so the bytes of non-ASCII letters pass through untouched and the length
// never changes.
std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::u16string asciiUpper(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

void appendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    // The round trip through UTF-16 first replaces malformed UTF-8 with U+FFFD, so the output is
    // always well-formed UTF-8.
    for (const char c : utf16ToUtf8(utf8ToUtf16(utf8))) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::filesystem::path utf8Path(std::string_view utf8) {
    // Building the path from char8_t makes std::filesystem read the bytes as UTF-8 rather than in
    // the system code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The reverse of utf8Path: the path's text as UTF-8 bytes in a plain string.
std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace tw
