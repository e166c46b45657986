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

// The identifier of a directory in the primary tree: its first 13 characters, a..z upper-cased,
// characters below 33 or above 122 replaced by "_".
std::string DirectoryShortName(const std::string& name);

// True when `name` already is an 8.3 name of letters, digits and "_" (any case): such a file keeps
// its name and gets no alternate name.
bool IsValid83(const std::string& name);

// The alternate 8.3 name of `name`, or "" when the name is already valid 8.3. `taken` tells whether
// a candidate is in use in the directory (compared without a trailing "."). Like Windows: the first
// six usable characters and "~1" to "~4", then two characters, four hex digits of a hash of the name
// and "~N", so that a directory of thousands of colliding names stays fast.
std::string MakeAlternateName(const std::string& name, const std::function<bool(const std::string&)>& taken);

// The key under which a primary-tree identifier occupies its directory: readers drop a trailing
// ".", so "README." and "README" name the same thing.
std::string ShortNameKey(const std::string& shortName);

} // namespace vemor
