/*
 * Converts names between UTF-8 bytes, code points and UTF-16, and fits them to what an ISO 9660
 * image can hold: d-character identifiers, Joliet UTF-16 names and keys, and volume labels. It
 * also builds 8.3 alternate names, probing candidates against a caller's `taken` test. Most
 * conversions start with CodePoints, which turns each byte it cannot decode into one U+FFFD. Path
 * components swap a backslash for a private-use character, and NameFromPathComponent swaps it
 * back. QuotedName decides per UTF-8 sequence whether a name must be quoted and escaped for list
 * output.
 */
#include "Names.h"

#include <cstdint>
#include <cstdio>

namespace vemor {

std::vector<char32_t> CodePoints(const std::string& s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the count of continuation bytes: 0xC3 gives 1 and 0xE2 gives 2. A
        // stray continuation byte (0x80..0xBF) or 0xF8 and above gives -1.
        int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // All continuation bytes must lie inside the string: a lone "\xC3" at the end fails here
        // and becomes U+FFFD.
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
            // Only one byte is consumed on failure, so the byte after a bad lead is examined again
            // as a possible start of a sequence.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Counts every byte that is not of the form 10xxxxxx, without validating the sequences it leads.
std::size_t CodePointCount(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Each code point takes 1 to 4 bytes by range; U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|0x29
// = 0xA9.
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

std::string Utf8FromUtf16(const std::u16string& utf16) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t c = utf16[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D<<10) + 0x200 = 0x1F600. Any other surrogate becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cps.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (utf16[++i] - 0xDC00));
            continue;
        }
        cps.push_back(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
    return Utf8FromCodePoints(cps);
}

namespace {

bool IsDCharacter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char32_t UpperAscii(char32_t c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

} // namespace

std::string DirectoryShortName(const std::string& name) {
    std::string out;
    int n = 0;
    for (char32_t c : CodePoints(name)) {
        // The counter is tested before it is incremented, so the loop stops on the 14th code point
        // and keeps 13. Each code point yields exactly one output byte.
        if (n++ == 13)
            break;
        c = UpperAscii(c);
        out += IsDCharacter(c) ? static_cast<char>(c) : '_';
    }
    return out;
}

std::u16string JolietCharacters(const std::string& utf8, bool& mapped) {
    static const std::u16string forbidden = u"*/:;?\\";
    std::u16string out;
    mapped = false;
    for (char32_t c : CodePoints(utf8)) {
        // Once c > 0xFFFF is true, evaluation stops there, so the cast to char16_t in the find
        // only ever sees BMP values.
        const bool bad = c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD || c < 0x20 || c == 0x7F ||
                         forbidden.find(static_cast<char16_t>(c)) != std::u16string::npos;
        mapped = mapped || bad;
        out += bad ? u'_' : static_cast<char16_t>(c);
    }
    return out;
}

std::u16string JolietKey(const std::u16string& name) {
    std::u16string out = name;
    for (char16_t& c : out) {
        // Lower-case letters move to their capitals: Latin-1 à..þ except ÷, Greek α..ω except
        // final ς, Cyrillic а..я by 0x20, ѐ..џ by 0x50, and ÿ to U+0178. For example, 0xE9 becomes
        // 0xC9.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
            (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
            c = static_cast<char16_t>(c - 0x20);
        else if (c >= 0x450 && c <= 0x45F)
            c = static_cast<char16_t>(c - 0x50);
        else if (c == 0xFF)
            c = 0x178;
    }
    return out;
}

std::string IsoCharacters(const std::string& utf8, const std::string& extra) {
    std::string out;
    for (char32_t c : CodePoints(utf8)) {
        c = UpperAscii(c);
        // The `c < 0x80` test keeps a non-ASCII code point from being truncated to a char that
        // happens to be listed in `extra`.
        out += IsDCharacter(c) || (c < 0x80 && extra.find(static_cast<char>(c)) != std::string::npos)
                   ? static_cast<char>(c)
                   : '_';
    }
    return out;
}

std::string IsoVolumeLabel(const std::string& label) {
    // Trailing blanks are padding of the field, not part of the label.
    const std::size_t end = label.find_last_not_of(' ');
    // A label of only blanks has no non-blank character and yields an empty identifier.
    std::string out = IsoCharacters(end == std::string::npos ? "" : label.substr(0, end + 1), "");
    // Each code point became one byte, so 32 bytes here are 32 characters.
    if (out.size() > 32)
        out.resize(32);
    return out;
}

std::u16string JolietVolumeLabel(const std::string& label) {
    bool mapped = false;
    std::u16string out = JolietCharacters(label, mapped);
    // JolietCharacters leaves no surrogates, so 16 UTF-16 units are 16 characters.
    if (out.size() > 16)
        out.resize(16);
    return out;
}

namespace {
const std::string PrivateBackslash = "\xEF\x81\x9C"; // U+F05C
} // namespace

std::string PathComponent(const std::string& name) {
    std::string out;
    // Byte-wise replacement is enough: 0x5C never occurs inside a multi-byte UTF-8 sequence.
    for (char c : name)
        if (c == '\\')
            out += PrivateBackslash;
        else
            out += c;
    return out;
}

std::string NameFromPathComponent(const std::string& component) {
    std::string out = component;
    // The search resumes one byte after the inserted backslash, past the replaced sequence.
    for (std::size_t at = out.find(PrivateBackslash); at != std::string::npos;
         at = out.find(PrivateBackslash, at + 1))
        out.replace(at, PrivateBackslash.size(), "\\");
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
    // 32-bit FNV-1a, folded to 16 bits by XOR of its halves.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return static_cast<std::uint16_t>(h ^ (h >> 16));
}

} // namespace

bool IsValid83(const std::string& name) {
    const std::size_t dot = name.find('.');
    // At most one dot; "A." passes with an empty extension, and lower case is accepted.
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
    // A valid 8.3 name still gets an alternate name when its upper-cased key is already in use.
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
    // A dot that only leads the name is no extension dot. ".bashrc" has lastDot 0 and firstUsed 1,
    // so the whole name is the base "BASHRC". "..." leaves an empty base, which becomes "_".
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
        // For example, "Long File Name.text" has base "LONGFILENAME" and ext "TEX", and tries
        // "LONGFI~1.TEX" through "LONGFI~4.TEX".
        std::string candidate = base.substr(0, 6) + "~" + std::to_string(n) + tail;
        if (!taken(candidate))
            return candidate;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::uint16_t h = NameHash(name);
    // Two base characters plus four hex digits make a six-character stem: with h = 0x1A2F the
    // first candidate is "LO1A2F~1.TEX".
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

namespace {

// Characters a terminal acts on or a reader takes for a line end, and halves of surrogate pairs,
// which no UTF-8 text holds.
bool NeedsEscape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0xD800 && c <= 0xDFFF);
}

// The length of the valid UTF-8 sequence at `i`, 0 when the byte there does not start one.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    // At most four bytes can form one sequence. The decoded code point must re-encode to the same
    // bytes, so an overlong form such as C0 80 returns 0. A literal U+FFFD (EF BF BD) still counts
    // as a 3-byte sequence.
    const std::string one = s.substr(i, 4);
    const std::vector<char32_t> cps = CodePoints(one);
    if (cps.empty() || cps[0] == 0xFFFD)
        return s.compare(i, 3, "\xEF\xBF\xBD") == 0 ? 3 : 0;
    const std::string back = Utf8FromCodePoints({cps[0]});
    return s.compare(i, back.size(), back) == 0 ? back.size() : 0;
}

} // namespace

std::string QuotedName(const std::string& name) {
    // A first pass only decides whether to quote. A name that needs no escapes is returned as is,
    // so printing it unquoted never loses anything.
    bool quote = name.empty() || name.front() == '"';
    for (std::size_t i = 0; i < name.size() && !quote;) {
        const std::size_t n = Utf8Length(name, i);
        quote = n == 0 || NeedsEscape(CodePoints(name.substr(i, n))[0]);
        i += n;
    }
    if (!quote)
        return name;
    std::string out = "\"";
    char buf[16];
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = Utf8Length(name, i);
        if (n == 0) {
            // A byte that starts no valid sequence is written as three octal digits: 0xFF gives
            // "\377".
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(name[i]));
            out += buf;
            ++i;
            continue;
        }
        const char32_t c = CodePoints(name.substr(i, n))[0];
        static const char* const named[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
        if (c == '"' || c == '\\')
            out += {'\\', static_cast<char>(c)};
        else if (c >= 7 && c <= 13)
            out += named[c - 7];
        else if (c < 0x80 && NeedsEscape(c))
            out += (std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c)), buf);
        else if (NeedsEscape(c))
            out += (std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c)), buf);
        else
            out.append(name, i, n);
        i += n;
    }
    return out + "\"";
}

} // namespace vemor
