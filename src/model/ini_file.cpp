/*
 * Keeps an ini file as sections of raw lines. Each line keeps its original text, plus a trimmed
 * key and value when it holds "=", so text() reproduces the file and set() changes one line in
 * place. parse splits the text into sections at header lines. Lookups go through findSection and
 * findKey, which ignore ASCII case and take the first match. get and getInt read the cached
 * trimmed values; set rewrites or inserts one line, remove erases one, and save writes text()
 * through an atomic replace.
 */
#include "model/ini_file.h"

#include <limits>
#include <utility>

#include "model/file_io.h"
#include "model/text.h"

namespace zarnik {

namespace {

// Only A-Z are folded; every other byte, UTF-8 included, must match exactly.
bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool IniFile::load(const std::filesystem::path& path) {
    std::string data;
    // A failed read empties the object so no earlier contents are kept.
    if (!readWholeFile(path, data)) {
        sections_.clear();
        return false;
    }
    parse(data);
    return true;
}

// Lines end at LF and a CR just before it is dropped, so CR LF and LF files parse alike.
void IniFile::parse(std::string_view text) {
    sections_.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        std::string_view t = trim(raw);
        // The name is the trimmed text between "[" and the first "]", or to the end when there is
        // none, so "[ Playlist ]x" gives "Playlist". The header stays as the section's first line,
        // which set() counts on when inserting.
        if (!t.empty() && t.front() == '[') {
            std::size_t close = t.find(']');
            Section s;
            s.name = std::string(
                trim(t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1)));
            s.lines.push_back(Line{std::string(raw), {}, {}, false});
            sections_.push_back(std::move(s));
            continue;
        }
        // Lines before any header go to a section with hasHeader false. findSection never returns
        // it, so text() keeps those lines but no lookup reads them.
        if (sections_.empty()) sections_.push_back(Section{{}, false, {}});
        Line line{std::string(raw), {}, {}, false};
        // The split is at the first "=", so a value may hold "=". Any line with "=", a comment
        // included, counts as a key.
        if (std::size_t eq = raw.find('='); eq != std::string_view::npos) {
            line.key = std::string(trim(raw.substr(0, eq)));
            line.value = std::string(trim(raw.substr(eq + 1)));
            line.isKey = true;
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

std::string IniFile::text() const {
    std::string out;
    for (const Section& s : sections_) {
        for (const Line& l : s.lines) {
            // Every line, the last too, gets CR LF, so a file without a final line end gains one.
            out += l.text;
            out += "\r\n";
        }
    }
    return out;
}

bool IniFile::save(const std::filesystem::path& path, std::string* error, FileAccess access) const {
    return writeFileAtomically(path, text(), error, access);
}

// The first matching section wins; later sections with the same name are never read or written.
const IniFile::Section* IniFile::findSection(std::string_view name) const {
    name = trim(name);
    for (const Section& s : sections_) {
        if (s.hasHeader && sameNoCase(s.name, name)) return &s;
    }
    return nullptr;
}

IniFile::Section* IniFile::findSection(std::string_view name) {
    // Reuses the const search. The cast only removes const from a section of an object that is not
    // const here.
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

const IniFile::Line* IniFile::findKey(const Section& s, std::string_view key) {
    // Keys are stored trimmed, as the file reads them back; look them up the same way.
    key = trim(key);
    for (const Line& l : s.lines) {
        if (l.isKey && sameNoCase(l.key, key)) return &l;
    }
    return nullptr;
}

bool IniFile::has(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    return s && findKey(*s, key);
}

std::string IniFile::get(std::string_view section, std::string_view key,
                         std::string_view def) const {
    const Section* s = findSection(section);
    const Line* l = s ? findKey(*s, key) : nullptr;
    std::string_view v = l ? std::string_view(l->value) : def;
    // The stored value and the default alike are cut to kMaxRead (254) characters.
    return std::string(v.substr(0, kMaxRead));
}

std::int32_t IniFile::getInt(std::string_view section, std::string_view key,
                             std::int32_t def) const {
    const Section* s = findSection(section);
    const Line* l = s ? findKey(*s, key) : nullptr;
    if (!l) return def;
    // Digits are read until the first other character, so "12ab" gives 12 and "abc" gives 0. The
    // magnitude is capped at 2^31: "-99999999999" gives INT32_MIN and a large positive number
    // gives INT32_MAX.
    std::string_view v = std::string_view(l->value).substr(0, kMaxRead);
    bool negative = !v.empty() && v.front() == '-';
    if (negative) v.remove_prefix(1);
    std::int64_t n = 0;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > kLimit) n = kLimit;
    }
    if (negative) return static_cast<std::int32_t>(-n);
    return static_cast<std::int32_t>(n >= kLimit ? kLimit - 1 : n);
}

bool IniFile::set(std::string_view section, std::string_view key, std::string_view rawValue) {
    // Such a key would read back as another key, a section header or extra lines of the file.
    const std::string_view bare = trim(key);
    // The key is checked both trimmed and raw: " [x" is refused because it starts with "[" once
    // trimmed, and "=", CR or LF anywhere in it is refused.
    if (bare.empty() || bare.front() == '[' ||
        key.find_first_of("=\r\n") != std::string_view::npos) {
        return false;
    }
    // A line break inside a value would start a new line of the file: store it as a blank.
    std::string value(rawValue);
    for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    // A missing section is appended at the end of the file with a "[name]" header.
    Section* s = findSection(section);
    if (!s) {
        Section fresh;
        fresh.name = std::string(trim(section));
        fresh.lines.push_back(Line{"[" + fresh.name + "]", {}, {}, false});
        sections_.push_back(std::move(fresh));
        s = &sections_.back();
    }
    for (Line& l : s->lines) {
        // An existing key's line is rebuilt as "key=value" with the key's stored spelling.
        // Anything else that stood on that line is lost, and only the cached value is trimmed.
        if (l.isKey && sameNoCase(l.key, bare)) {
            l.value = std::string(trim(value));
            l.text = l.key + "=" + value;
            return true;
        }
    }
    // New keys go after the section's last key, before any blank lines that close it.
    std::size_t at = s->lines.size();
    while (at > 1 && trim(s->lines[at - 1].text).empty()) --at;
    Line l{std::string(bare) + "=" + value, std::string(bare), std::string(trim(value)), true};
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
    return true;
}

void IniFile::remove(std::string_view section, std::string_view key) {
    Section* s = findSection(section);
    if (!s) return;
    key = trim(key);
    // Only the first match is erased; a second line with the same key then becomes the one that is
    // read.
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
        if (it->isKey && sameNoCase(it->key, key)) {
            s->lines.erase(it);
            return;
        }
    }
}

// Duplicates are included, each with its stored spelling.
std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = findSection(section)) {
        for (const Line& l : s->lines) {
            if (l.isKey) out.push_back(l.key);
        }
    }
    return out;
}

}  // namespace zarnik
