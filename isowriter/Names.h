#pragma once
// Name rules of the image: UTF-8 code points, the upper-casing used for identifiers, the 8.3
// alternate names that Windows would give a file, and the UTF-16 form of Joliet identifiers.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vemor {

// Code points of a UTF-8 string; a byte that does not start a valid sequence counts as U+FFFD.
std::vector<char32_t> CodePoints(const std::string& utf8);
std::size_t CodePointCount(const std::string& utf8);
std::string Utf8FromCodePoints(const std::vector<char32_t>& cps);

// Upper-cases a..z only; every other byte is kept.
std::string AsciiUpper(std::string s);

// Joliet names are UTF-16; a code point outside the BMP cannot be held and becomes "_".
std::u16string Utf16FromUtf8(const std::string& utf8);

std::string Utf8FromUtf16(const std::u16string& utf16);

// The identifier of a directory in the primary tree: its first 13 characters, a..z upper-cased,
// every character that is not a d-character (A..Z, 0..9, "_") replaced by "_".
std::string DirectoryShortName(const std::string& name);

// A name as Joliet can hold it: characters outside the BMP, bytes that are not UTF-8, control
// characters and * / : ; ? \ become "_". `mapped` tells whether any character was replaced.
std::u16string JolietCharacters(const std::string& utf8, bool& mapped);

// The form under which readers compare Joliet names: they match without case.
std::u16string JolietKey(const std::u16string& name);

// Text for a descriptor field of the primary volume descriptor: a..z upper-cased, every other
// character outside the set replaced by "_", one "_" per character. `extra` lists the characters
// beside A..Z, 0..9 and "_" that the field may hold.
std::string IsoCharacters(const std::string& utf8, const std::string& extra);
// The a-characters of ISO 9660 beyond the d-characters.
inline const std::string IsoACharacters = " !\"%&'()*+,-./:;<=>?";

// The volume label as the primary descriptor holds it (d-characters, at most 32) and as the
// Joliet descriptor holds it (case kept, Joliet characters, at most 16).
std::string IsoVolumeLabel(const std::string& label);
std::u16string JolietVolumeLabel(const std::string& label);

// A "\" inside a folder name would split an image path: in image paths it stands as U+F05C, the
// private-use character other systems map it to, and names come back from paths unchanged.
std::string PathComponent(const std::string& name);
std::string NameFromPathComponent(const std::string& component);

// True when `name` already is an 8.3 name of letters, digits and "_" (any case): such a file keeps
// its name and gets no alternate name.
bool IsValid83(const std::string& name);

// The alternate 8.3 name of `name`, or "" when the name is already valid 8.3. `taken` tells whether
// a candidate is in use in the directory (compared without a trailing "."). Like Windows: the first
// six usable characters and "~1" to "~4", then two characters, four hex digits of a hash of the name
// and "~N", so that a directory of thousands of colliding names stays fast.
std::string MakeAlternateName(const std::string& name, const std::function<bool(const std::string&)>& taken);

// A name or path as a list line shows it: unchanged when it prints as it stands, else in double
// quotes with C escapes (\n, \t, \", \\, octal for other control bytes and for bytes that are not
// UTF-8, \u for C1 controls and line separators), so that no name can break a line, move the
// cursor or pass for another line. An empty name and one that begins with a quote are quoted too.
std::string QuotedName(const std::string& name);

// The key under which a primary-tree identifier occupies its directory: readers drop a trailing
// ".", so "README." and "README" name the same thing.
std::string ShortNameKey(const std::string& shortName);

} // namespace vemor
