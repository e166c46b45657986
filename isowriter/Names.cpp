#include "Names.h"

#include <cstdint>

namespace vemor {

std::vector<char32_t> CodePoints(const std::string& s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::size_t CodePointCount(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string Utf8FromCodePoints(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t c : cps) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::u16string Utf16FromUtf8(const std::string& utf8) {
    std::u16string out;
    for (char32_t c : CodePoints(utf8))
        out += c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) ? u'_' : static_cast<char16_t>(c);
    return out;
}

std::string DirectoryShortName(const std::string& name) {
    std::string out;
    int n = 0;
    for (char32_t c : CodePoints(name)) {
        if (n++ == 13)
            break;
        if (c >= 'a' && c <= 'z')
            c = c - 'a' + 'A';
        out += c < 33 || c > 122 ? '_' : static_cast<char>(c);
    }
    return out;
}

namespace {

bool Is83Char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The characters a short name is made of: letters and digits upper-cased, others "_"; spaces and
// dots are dropped as Windows drops them.
std::string Usable(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        char32_t c = cps[i];
        if (c == ' ' || c == '.')
            continue;
        if (c >= 'a' && c <= 'z')
            c = c - 'a' + 'A';
        out += Is83Char(c) ? static_cast<char>(c) : '_';
    }
    return out;
}

std::uint16_t NameHash(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return static_cast<std::uint16_t>(h ^ (h >> 16));
}

} // namespace

bool IsValid83(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos)
        return false;
    const std::size_t baseLen = dot == std::string::npos ? name.size() : dot;
    const std::size_t extLen = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (baseLen == 0 || baseLen > 8 || extLen > 3)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dot && !Is83Char(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::string ShortNameKey(const std::string& shortName) {
    if (!shortName.empty() && shortName.back() == '.')
        return shortName.substr(0, shortName.size() - 1);
    return shortName;
}

std::string MakeAlternateName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    if (IsValid83(name) && !taken(ShortNameKey(AsciiUpper(name))))
        return "";
    const std::vector<char32_t> cps = CodePoints(name);
    // The extension is what follows the last dot, unless that dot only leads the name.
    std::size_t lastDot = cps.size();
    for (std::size_t i = cps.size(); i-- > 0;)
        if (cps[i] == '.') {
            lastDot = i;
            break;
        }
    std::size_t firstUsed = 0;
    while (firstUsed < cps.size() && cps[firstUsed] == '.')
        ++firstUsed;
    if (lastDot < firstUsed)
        lastDot = cps.size();
    std::string base = Usable(cps, 0, lastDot);
    std::string ext = lastDot < cps.size() ? Usable(cps, lastDot + 1, cps.size()) : "";
    if (ext.size() > 3)
        ext.resize(3);
    if (base.empty())
        base = "_";
    const std::string tail = ext.empty() ? "" : "." + ext;

    for (int n = 1; n <= 4; ++n) {
        std::string candidate = base.substr(0, 6) + "~" + std::to_string(n) + tail;
        if (!taken(candidate))
            return candidate;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::uint16_t h = NameHash(name);
    const std::string head = base.substr(0, 2);
    for (;;) {
        std::string stem = head;
        for (int shift = 12; shift >= 0; shift -= 4)
            stem += hex[(h >> shift) & 0xF];
        for (int n = 1; n <= 9; ++n) {
            std::string candidate = stem + "~" + std::to_string(n) + tail;
            if (!taken(candidate))
                return candidate;
        }
        ++h; // every tail of this hash is in use: the next hash value, as Windows probes on
    }
}

} // namespace vemor
