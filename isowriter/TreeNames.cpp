// The names of the Joliet tree and the order of the records of both trees. Joliet names are given
// once the tree is complete, so that a name that needs no change is never pushed aside by one
// that was mapped, cut or inserted earlier.

#include "isowriter/ImageTree.h"
#include "isowriter/Names.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>

namespace vemor {

namespace {

// A Joliet name in two parts: the "~N" tail of a unique name goes between them.
struct JolietCandidate {
    std::u16string stem, ext;
    unsigned reasons = 0;
};

// A file's long name without the "." that a name without an extension carries in the image
// ("README."); the name the user knows has none.
std::string OwnName(const std::string& longName) {
    if (!longName.empty() && longName.find('.') == longName.size() - 1)
        return longName.substr(0, longName.size() - 1);
    return longName;
}

std::string WithoutTrailingDots(std::string name) {
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

// Files carry no trailing "." in the Joliet tree: the one the primary tree needs ("README.")
// would come back as part of the name from readers that show Joliet names as they stand.
JolietCandidate CandidateFor(const std::string& longName, bool isFile) {
    JolietCandidate c;
    bool mapped = false;
    const std::string kept = isFile ? WithoutTrailingDots(longName) : longName;
    std::u16string full = JolietCharacters(kept, mapped);
    // Dots the name itself ends with ("notes..") are dropped too: a change the user is told of.
    if (isFile && kept != OwnName(longName))
        mapped = true;
    if (full.empty()) {
        full = u"_";
        mapped = true;
    }
    if (mapped)
        c.reasons |= RenameMapped;
    if (isFile) {
        const auto dot = full.rfind(u'.');
        if (dot != std::u16string::npos && dot > 0 && full.size() - dot <= 16)
            c.ext = full.substr(dot);
    }
    c.stem = full.substr(0, full.size() - c.ext.size());
    if (full.size() > JolietMaxName) {
        c.stem.resize(JolietMaxName - c.ext.size());
        c.reasons |= RenameCut;
    }
    return c;
}

std::u16string Digits(int n) {
    std::u16string out;
    for (char c : std::to_string(n))
        out += static_cast<char16_t>(c);
    return out;
}

// Names the entries of one directory uniquely, as readers compare them (without case).
class DirectoryNamer {
public:
    explicit DirectoryNamer(std::vector<TRenamedEntry>& renamed, std::string folder)
        : renamed_(renamed), folder_(std::move(folder)) {}

    void Name(TFEntry& e, const JolietCandidate& c) {
        std::u16string name = c.stem + c.ext;
        unsigned reasons = c.reasons;
        if (auto holder = used_.find(JolietKey(name)); holder != used_.end()) {
            // "upper.txt" beside "UPPER.TXT" is told apart by a different reason than two names
            // that map to the same characters: the user sees why a name they never typed changed.
            reasons |= holder->second == name ? RenameUnique : RenameCase;
            int& n = nextTail_[JolietKey(name)];
            do {
                const std::u16string tail = u"~" + Digits(++n);
                const std::size_t keep = std::min(c.stem.size(), JolietMaxName - c.ext.size() - tail.size());
                name = c.stem.substr(0, keep) + tail + c.ext;
            } while (used_.count(JolietKey(name)));
        }
        used_.emplace(JolietKey(name), name);
        e.JolietName = name;
        if (e.Directory)
            e.Directory->JolietName = name;
        // An entry of an earlier session had its name on the disc before: the user was told then.
        const bool imported = e.Directory ? e.Directory->Imported : e.ImportedFlag != 0;
        if (reasons && !imported) {
            const bool isFile = e.Directory == nullptr;
            renamed_.push_back({folder_, DisplayName(e), Utf8FromUtf16(name), reasons, !isFile});
        }
    }

private:
    std::vector<TRenamedEntry>& renamed_;
    std::string folder_;
    std::unordered_map<std::u16string, std::u16string> used_; // by JolietKey: the name that has it
    std::unordered_map<std::u16string, int> nextTail_;
};

// The name part and the extension part of an identifier: a file's extension follows its first
// "." in the primary tree and its last one in the Joliet tree; a folder's identifier is all name.
template <class Str>
std::pair<Str, Str> Parts(const Str& id, bool isFile, bool firstDot) {
    if (!isFile)
        return {id, Str()};
    const auto dot = firstDot ? id.find('.') : id.rfind('.');
    if (dot == Str::npos)
        return {id, Str()};
    return {id.substr(0, dot), id.substr(dot + 1)};
}

// Compares two strings as if the shorter were padded, by unsigned code units. The primary tree pads
// with blanks (ECMA-119 9.3); Joliet pads with 00h, so that "x.txt" comes before "x .txt" rather
// than tying with it.
template <class Str>
int PaddedCompare(const Str& a, const Str& b) {
    using Unit = std::make_unsigned_t<typename Str::value_type>;
    const Unit pad = sizeof(Unit) == 1 ? Unit{' '} : Unit{0};
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Unit ca = i < a.size() ? static_cast<Unit>(a[i]) : pad;
        const Unit cb = i < b.size() ? static_cast<Unit>(b[i]) : pad;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

template <class Str>
bool IdentifierBefore(const Str& a, bool aFile, const Str& b, bool bFile, bool firstDot) {
    const auto pa = Parts(a, aFile, firstDot), pb = Parts(b, bFile, firstDot);
    const int byName = PaddedCompare(pa.first, pb.first);
    return byName != 0 ? byName < 0 : PaddedCompare(pa.second, pb.second) < 0;
}

} // namespace

std::string RenamedText(const TRenamedEntry& r) {
    const std::string folder = r.Folder + "/";
    const std::string from = QuotedName(folder + r.Name), to = QuotedName(folder + r.DiscName);
    if (r.Reasons & RenameMerged)
        return "merged folder " + from + " into " + to;
    std::string why;
    auto add = [&why](const char* text) { why += (why.empty() ? "" : ", ") + std::string(text); };
    if (r.Reasons & RenameMapped)
        add("characters Joliet cannot hold");
    if (r.Reasons & RenameCut)
        add("cut to 103 characters");
    if (r.Reasons & RenameUnique)
        add("another entry has that Joliet name");
    if (r.Reasons & RenameCase)
        add("another entry's name differs only by case");
    return "renamed " + from + " -> " + to + " (" + why + ")";
}

std::string DisplayName(const TFEntry& e) {
    if (e.Directory)
        return e.LongName;
    // A file from the local disk has its source's name: "T." stays "T." beside a "T".
    if (!e.SourceFile.empty())
        return e.SourceFile.substr(e.SourceFile.rfind('/') + 1);
    return OwnName(e.LongName);
}

std::u16string JolietIdentifier(const TFEntry& e) {
    if (!e.JolietName.empty())
        return e.JolietName;
    const JolietCandidate c = CandidateFor(e.LongName, e.Directory == nullptr);
    return c.stem + c.ext;
}

std::u16string JolietIdentifier(const TDEntry& d) {
    if (!d.JolietName.empty())
        return d.JolietName;
    const JolietCandidate c = CandidateFor(d.LongName, false);
    return c.stem + c.ext;
}

void NameJolietEntries(TDEntry& dir, const std::string& folder, std::vector<TRenamedEntry>& renamed) {
    // Names kept as they are first, folders before files: a file "Foo" beside a folder "foo" is
    // the one that gets the tail, and a mapped "a?.txt" never takes the place of a real "a_.txt".
    std::vector<std::pair<TFEntry*, JolietCandidate>> entries;
    // Joliet holds no symbolic links: a link stored as one is left out of its tree, as is a file
    // an earlier session hid from it.
    for (TFEntry* e = dir.FirstEntry; e; e = e->Next)
        if (e->LinkTarget.empty() && !e->HiddenFromJoliet)
            entries.emplace_back(e, CandidateFor(e->LongName, e->Directory == nullptr));
    auto rank = [](const std::pair<TFEntry*, JolietCandidate>& x) {
        return (x.second.reasons ? 2 : 0) + (x.first->Directory ? 0 : 1);
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&rank](const auto& a, const auto& b) { return rank(a) < rank(b); });
    DirectoryNamer namer(renamed, folder);
    for (auto& [e, c] : entries)
        namer.Name(*e, c);
}

std::vector<const TFEntry*> RecordOrder(const TDEntry& dir, bool joliet) {
    std::vector<const TFEntry*> order;
    for (const TFEntry* e = dir.FirstEntry; e; e = e->Next)
        if (!joliet || (e->LinkTarget.empty() && !e->HiddenFromJoliet))
            order.push_back(e);
    if (joliet) {
        std::vector<std::pair<std::u16string, const TFEntry*>> keyed;
        keyed.reserve(order.size());
        for (const TFEntry* e : order)
            keyed.emplace_back(JolietIdentifier(*e), e);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return IdentifierBefore(a.first, !a.second->Directory, b.first, !b.second->Directory, false);
        });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            order[i] = keyed[i].second;
        return order;
    }
    std::stable_sort(order.begin(), order.end(), [](const TFEntry* a, const TFEntry* b) {
        return IdentifierBefore(a->ShortName, !a->Directory, b->ShortName, !b->Directory, true);
    });
    return order;
}

bool PathTableBefore(const TDEntry& a, const TDEntry& b, bool joliet) {
    if (joliet)
        return PaddedCompare(JolietIdentifier(a), JolietIdentifier(b)) < 0;
    return PaddedCompare(PrimaryName(a), PrimaryName(b)) < 0;
}

bool PrimaryRecordBefore(const std::string& a, bool aFile, const std::string& b, bool bFile) {
    return IdentifierBefore(a, aFile, b, bFile, true);
}

} // namespace vemor
