#include "model/playlist.h"

#include <unordered_set>

#include "model/file_io.h"
#include "model/ini_file.h"
#include "model/text.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

// The address a player is given: rows are kept without "http://", but an HTTPS row keeps its
// scheme and must not gain another one.
std::string streamUrl(const std::string& address) {
    return address.rfind("https://", 0) == 0 ? address : "http://" + address;
}

// The row address in a playlist line: what follows "http://", or an HTTPS address whole.
std::string addressIn(std::string_view text, std::string_view end) {
    std::string address = extractBetween(text, "http://", end, 0);
    if (address.empty()) {
        const std::string secure = extractBetween(text, "https://", end, 0);
        if (!secure.empty()) address = "https://" + secure;
    }
    return address;
}

constexpr const char* kVersion = ZARNIK_VERSION;
constexpr const char* kMakerAddress = "http://zarnik.example/";
constexpr std::size_t kMaxLine = 254;

// Reads lines the way a text-mode line read with a 255-byte buffer does: a line keeps its end as
// one LF, and a longer line comes in pieces of at most 254 characters, the cut ones without an LF.
// Every common line end counts (LF, CR LF, CR alone), and a last line without one is read as if it
// had one: most editors write files that way.
class LineReader {
  public:
    explicit LineReader(std::string_view data) : data_(data) {}
    bool next(std::string& line) {
        if (pos_ >= data_.size()) return false;
        line.clear();
        while (pos_ < data_.size() && line.size() < kMaxLine) {
            char c = data_[pos_++];
            if (c == '\r') {
                if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
                c = '\n';
            }
            line += c;
            if (c == '\n') return true;
        }
        if (pos_ >= data_.size()) line += '\n';
        return true;
    }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

std::vector<PlaylistEntry> parsePls(std::string_view data) {
    IniFile ini;
    ini.parse(data);
    std::vector<PlaylistEntry> out;
    std::int64_t count = ini.getInt("Playlist", "Numberofentries", 0);
    // No entry can lie beyond the number of keys the section holds, whatever the count says.
    auto keys = static_cast<std::int64_t>(ini.keys("Playlist").size());
    for (std::int64_t i = 1; i <= count && i <= keys; ++i) {
        std::string n = std::to_string(i);
        std::string file = ini.get("Playlist", "File" + n);
        out.push_back({addressIn(file, ""), ini.get("Playlist", "Title" + n)});
    }
    return out;
}

std::vector<PlaylistEntry> parseLines(std::string_view data) {
    LineReader reader(data);
    std::vector<PlaylistEntry> out;
    std::string line;
    while (reader.next(line)) {
        if (!line.empty() && line[0] == '#') continue;
        out.push_back({addressIn(line, "\n"), {}});
    }
    return out;
}

// Text inside an element or attribute of a .b4s or .asx file: the markup characters escaped, so
// a title can never read back as an entry; a line break becomes a blank, as in a .pls value, so
// every element stays on the one line the reader takes it from.
std::string markupText(std::string_view text) {
    return markupEscaped(text, {.quote = true, .lineBreaksAsBlanks = true});
}

// The named references of markup text, decoded in one pass ("&amp;lt;" gives "&lt;"); any
// other "&" stays as it is, as older files hold bare ones.
std::string decodeMarkup(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kRefs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& [ref, c] : kRefs) {
                if (text.substr(i, ref.size()) == ref) {
                    out += c;
                    i += ref.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) out += text[i++];
    }
    return out;
}

// .b4s and .asx: an entry line with its address, then the title on the line after it.
// Entries whose address follows `marker` and begins "http://" (kept without it) or "https://"
// (kept whole); lines with any other scheme are passed over.
std::vector<PlaylistEntry> parseTagged(std::string_view data, std::string_view marker,
                                       std::string_view addressEnd, std::string_view titleStart,
                                       std::string_view titleEnd) {
    LineReader reader(data);
    std::vector<PlaylistEntry> out;
    std::string line;
    while (reader.next(line)) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::string_view rest = std::string_view(line).substr(at + marker.size());
        std::string address;
        if (rest.rfind("http://", 0) == 0) {
            address = extractBetween(rest, "http://", addressEnd, 0);
        } else if (rest.rfind("https://", 0) == 0) {
            address = extractBetween(rest, "https://", addressEnd, 0);
            if (!address.empty()) address.insert(0, "https://");
        } else {
            continue;
        }
        PlaylistEntry e{decodeMarkup(address), {}};
        if (!e.address.empty() && reader.next(line)) {
            e.title = decodeMarkup(extractBetween(line, titleStart, titleEnd, 0));
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool blank(std::string_view data) {
    return data.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What this program writes for an empty list (an empty .pls, .m3u or .ram file; the .b4s and .asx
// frames without entries) and what other tools write for one, as opposed to a file that holds
// nothing recognisable at all.
bool wellFormedEmpty(ListFileType type, std::string_view data) {
    if (blank(data) && type != ListFileType::B4s && type != ListFileType::Asx) return true;
    const std::string lower = lowerAscii(data);
    switch (type) {
        case ListFileType::Pls: {
            IniFile ini;
            ini.parse(data);
            return ini.has("Playlist", "Numberofentries") &&
                   ini.get("Playlist", "Numberofentries") == "0";
        }
        case ListFileType::M3u:
        case ListFileType::Ram: {
            LineReader reader(data);
            std::string line;
            while (reader.next(line)) {
                const std::size_t at = line.find_first_not_of(" \t\n");
                if (at != std::string::npos && line[at] != '#') return false;
            }
            return true;
        }
        case ListFileType::B4s:
            return lower.find("<winampxml>") != std::string::npos &&
                   lower.find("num_entries=\"0\"") != std::string::npos &&
                   lower.find("<entry") == std::string::npos;
        case ListFileType::Asx:
            return lower.find("<asx") != std::string::npos &&
                   lower.find("</asx>") != std::string::npos &&
                   lower.find("<ref") == std::string::npos;
        case ListFileType::Znk:
        case ListFileType::Unknown:
            break;
    }
    return false;
}

}  // namespace

ListFileType listFileType(std::string_view path) {
    // Only the file name's extension decides: folder names ("j.ramirez/") and earlier parts of
    // the name ("j.ramirez.asx") must not.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos) {
        name.remove_prefix(dot + 1);
    }
    const std::string lower = lowerAscii(name);
    static constexpr std::pair<std::string_view, ListFileType> kTypes[] = {
        {"znk", ListFileType::Znk}, {"pls", ListFileType::Pls}, {"m3u", ListFileType::M3u},
        {"ram", ListFileType::Ram}, {"b4s", ListFileType::B4s}, {"asx", ListFileType::Asx},
    };
    for (const auto& [type, value] : kTypes) {
        if (lower.find(type) != std::string::npos) return value;
    }
    return ListFileType::Unknown;
}

std::string unrecognizedTypeMessage(std::string_view path) {
    return "Cannot Load " + std::string(path) + ", Unrecognized File Type Extension";
}

std::vector<PlaylistEntry> parsePlaylist(ListFileType type, std::string_view data) {
    switch (type) {
        case ListFileType::Pls:
            return parsePls(data);
        case ListFileType::M3u:
        case ListFileType::Ram:
            return parseLines(data);
        case ListFileType::B4s:
            return parseTagged(data, "<entry Playstring=\"", "\">", "<Name>", "</Name>");
        case ListFileType::Asx:
            return parseTagged(data, "<ref HREF=\"", "\"/>", "<Title>", "</Title>");
        case ListFileType::Znk:
        case ListFileType::Unknown:
            break;
    }
    return {};
}

ListLoadResult loadListFile(const std::filesystem::path& path, ServerList& list, ListTotals& totals,
                            bool ssd, const MessageSink& sink) {
    ListLoadResult result;
    ListFileType type = listFileType(path.string());
    if (type == ListFileType::Unknown) {
        if (sink) sink(unrecognizedTypeMessage(path.string()), kProgramCaption);
        result.status = ListLoadResult::UnknownType;
        return result;
    }
    if (type == ListFileType::Znk) {
        std::size_t before = list.size();
        SessionResult r = readSessionFile(path, list, totals, ssd, sink);
        result.added = list.size() - before;
        if (r == SessionResult::NotOpened) result.status = ListLoadResult::NotOpened;
        if (r != SessionResult::Ok && r != SessionResult::NotOpened) {
            result.status = ListLoadResult::Refused;
        }
        result.holdsList = r == SessionResult::Ok;
        return result;
    }

    std::string data;
    if (!readWholeFile(path, data)) {
        result.status = ListLoadResult::NotOpened;
        return result;
    }
    bool titled =
        type == ListFileType::Pls || type == ListFileType::B4s || type == ListFileType::Asx;
    // The duplicate test covers the rows listed before and the entries taken from this file.
    std::vector<std::pair<std::string, std::string>> taken;
    std::unordered_set<std::string> takenLower;
    std::vector<PlaylistEntry> entries = parsePlaylist(type, data);
    for (const PlaylistEntry& e : entries) result.holdsList |= !e.address.empty();
    if (!result.holdsList) result.holdsList = wellFormedEmpty(type, data);
    for (PlaylistEntry& e : entries) {
        if (!e.address.empty() && e.address.find('/') == e.address.size() - 1) {
            e.address.pop_back();
        }
        if (e.address.empty() || addressProblem(e.address) || list.find(e.address) >= 0) continue;
        if (!takenLower.insert(lowerAscii(e.address)).second) continue;
        taken.emplace_back(std::move(e.address), titled ? std::move(e.title) : std::string());
    }
    result.added = list.insertRows(0, taken);
    if (result.added < taken.size()) {
        if (sink) sink(kListFullMessage, kProgramCaption);
        result.status = ListLoadResult::ListFull;
    }
    return result;
}

std::string renderPlaylist(ListFileType type, const std::vector<PlaylistEntry>& entries) {
    std::string out;
    switch (type) {
        case ListFileType::Pls: {
            if (entries.empty()) break;  // an empty list leaves an empty file
            IniFile ini;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                std::string n = std::to_string(i + 1);
                ini.set("Playlist", "File" + n, streamUrl(entries[i].address));
                ini.set("Playlist", "Title" + n, entries[i].title);
                ini.set("Playlist", "Length" + n, "-1");
            }
            ini.set("Playlist", "Numberofentries", std::to_string(entries.size()));
            ini.set("Playlist", "Version", "2");
            out = ini.text();
            break;
        }
        case ListFileType::M3u:
        case ListFileType::Ram:
            for (const PlaylistEntry& e : entries) out += streamUrl(e.address) + "\n";
            break;
        case ListFileType::B4s:
            out =
                "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?>\n <WinampXML>\n"
                "<!-- Generated by: Zarnik version " +
                std::string(kVersion) + " -->\n  <playlist num_entries=\"" +
                std::to_string(entries.size()) + "\" label=\"Playlist 001\">\n";
            for (const PlaylistEntry& e : entries) {
                out += "    <entry Playstring=\"" + markupText(streamUrl(e.address)) +
                       "\">\n      <Name>" + markupText(e.title) + "</Name>\n    </entry>\n";
            }
            out += "  </playlist>\n </WinampXML>\n";
            break;
        case ListFileType::Asx:
            out =
                "<ASX version=\"3.0\">\r\n   <TITLE>Zarnik Playlist</TITLE>\r\n   "
                "<AUTHOR>Zarnik/" +
                std::string(kVersion) + "</AUTHOR>\r\n   <COPYRIGHT>" + kMakerAddress +
                "</COPYRIGHT>\r\n";
            for (const PlaylistEntry& e : entries) {
                const std::string title = markupText(e.title);
                out += "   <Entry>\r\n      <Title>" + title +
                       "</Title>\r\n      <Abstract>This SHOUTcast Stream is powered by "
                       "Zarnik</Abstract>\r\n      <AUTHOR>Zarnik</AUTHOR>\r\n      <Copyright>" +
                       title + "</Copyright>\r\n      <ref HREF=\"" +
                       markupText(streamUrl(e.address)) + "\"/>\r\n   </Entry>\r\n";
            }
            out += "</ASX>";
            break;
        case ListFileType::Znk:
        case ListFileType::Unknown:
            break;
    }
    return out;
}

ListWriteResult writeListFile(const std::filesystem::path& path, ServerList& list,
                              const ListTotals& totals, bool ssd, const ListWriteOptions& options,
                              std::string* error) {
    ListFileType type = listFileType(path.string());
    if (type == ListFileType::Unknown) return ListWriteResult::UnknownType;
    if (type == ListFileType::Znk) {
        SessionResult r = writeSessionFile(path, list, totals, ssd, {}, error, options.access);
        return r == SessionResult::Ok ? ListWriteResult::Written : ListWriteResult::NotWritten;
    }

    std::vector<RowHandle> rows;
    if (options.singleEntry) {
        RowHandle r = list.row(options.row);
        if (!r) return ListWriteResult::NoSuchRow;
        rows.push_back(std::move(r));
    } else {
        rows = list.rows();
    }
    std::vector<PlaylistEntry> entries;
    entries.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PlaylistEntry e;
        {
            std::lock_guard guard(rows[i]->listGuard);
            e.address = rows[i]->cell(Column::Server);
            e.title = rows[i]->cell(Column::Description);
        }
        if (e.title.empty() && options.titleFallback) {
            e.title = "Server Number " + std::to_string(i + 1);
        }
        entries.push_back(std::move(e));
    }
    return writeFileAtomically(path, renderPlaylist(type, entries), error, options.access)
               ? ListWriteResult::Written
               : ListWriteResult::NotWritten;
}

std::string listenFormatExtension(int spf) {
    switch (spf) {
        case 1:
            return "m3u";
        case 2:
            return "b4s";
        case 3:
            return "asx";
        case 4:
            return "ram";
        default:
            return "pls";
    }
}

}  // namespace zarnik
