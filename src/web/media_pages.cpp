/*
 * Builds the HTML and playlist bodies of the media directory. Pages reuse the shared error-page
 * form, and vantrelPage swaps its header for a rebranded copy that is built once. A listing shows
 * sub-folders first, then audio files. Each audio file links to a one-entry playlist named after
 * its stem, with its real ending carried in a "type" query. folderPlaylist lists the same audio
 * files in entry order.
 */
#include "web/media_pages.h"

#include "web/codecs.h"
#include "web/media_paths.h"
#include "web/page_chrome.h"

namespace zarnik {

namespace {

// Only the name's characters are lowered, so `suffix` must be given in lower case.
bool endsWithNoCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// An audio file's name without its four-character ending (".mp3", ".nsv").
std::string_view stem(std::string_view name) {
    // Needs at least four characters; callers pass only names that isAudioName accepted.
    return name.substr(0, name.size() - 4);
}

const std::string& vantrelHeader() {
    static const std::string header = [] {
        std::string h = pageHeader();
        // Each search resumes just past the replacement: "Vantrel" has seven characters where
        // "Zarnik" had six, so a match at 10 is rewritten over 10..16 and the next search starts
        // at 17.
        for (std::size_t at = h.find("Zarnik"); at != std::string::npos;
             at = h.find("Zarnik", at + 7)) {
            h.replace(at, 6, "Vantrel");
        }
        return h;
    }();
    return header;
}

}  // namespace

bool isAudioName(std::string_view name) {
    return endsWithNoCase(name, ".mp3") || endsWithNoCase(name, ".nsv");
}

std::string vantrelPage(std::string_view title, std::string_view content) {
    // The error-page form with its header swapped; the title is escaped by the caller, so the
    // first header in the page is the one the form put there.
    std::string page = errorPage(title, content);
    // A page that holds no copy of the header is returned unchanged.
    const std::size_t at = page.find(pageHeader());
    if (at != std::string::npos) page.replace(at, pageHeader().size(), vantrelHeader());
    return page;
}

std::string forbiddenMediaPage() {
    return vantrelPage(
        "Not Authorized - Vantrel",
        errorContent("403 Forbidden",
                     "The resource you requested is forbidden through this medium."));
}

std::string mediaListingPage(std::string_view relative, const std::vector<MediaEntry>& entries) {
    const std::string shown = htmlEscape(relative);
    std::string rows = "<table align=center width=100%><tr><th colspan=2>" + shown + "</th></tr>";
    auto row = [&](std::string_view cell, std::string_view href, std::string_view label) {
        rows += "<tr><td class=servcell width=90%>";
        rows += cell;
        rows += "</td><td class=servcell width=10%><a href=\"";
        rows += href;
        rows += "\">";
        rows += label;
        rows += "</a></td></tr>\r\n";
    };
    if (relative != "/") {
        // The parent's own address, so that no request needs a ".." to get there.
        std::string_view parent = relative.substr(0, relative.size() - 1);
        parent = parent.substr(0, parent.rfind('/') + 1);
        row("<b><i>Parent Directory</i></b>", "/media" + urlEncode(parent), "Open");
    }
    for (const MediaEntry& e : entries) {
        // Sub-folders go first, in the sorted order of `entries`.
        if (!e.folder) continue;
        row("<b>" + htmlEscape(e.name) + "</b>",
            "/media" + urlEncode(relative) + urlEncode(e.name) + "/", "Open");
    }
    for (const MediaEntry& e : entries) {
        if (e.folder || !isAudioName(e.name)) continue;
        const std::string_view name = e.name;
        // The link is relative to the listing's address: "Song.MP3" gives "Song.pls?type=MP3",
        // which typedPlaylistTarget turns back into the file's name.
        row(htmlEscape(stem(name)),
            urlEncode(std::string(stem(name)) + ".pls") +
                "?type=" + urlEncode(name.substr(name.size() - 3)),
            "Listen");
    }
    // The folder playlist is linked relatively too, so it resolves to this folder's playdir.pls.
    row("Total:", "playdir.pls", "Listen All");
    rows += "</table>";
    return vantrelPage(shown + " - Vantrel", rows);
}

std::string folderPlaylist(std::string_view host, std::string_view relative,
                           const std::vector<MediaEntry>& entries) {
    std::string body = "[playlist]\n";
    const std::string base = "http://" + singleLine(host) + "/media" + urlEncode(relative);
    // Numbering starts at 1 and counts only audio files, so Numberofentries equals the last number
    // written.
    int k = 0;
    for (const MediaEntry& e : entries) {
        if (e.folder || !isAudioName(e.name)) continue;
        const std::string n = std::to_string(++k);
        body += "File" + n + "=" + base + urlEncode(e.name) + "\n";
        body += "Title" + n + "=" + singleLine(stem(e.name)) + "\n";
    }
    body += "Numberofentries=" + std::to_string(k) + "\nVersion=2\n";
    return body;
}

std::string filePlaylist(std::string_view host, std::string_view relative) {
    return "[playlist]\nNumberofentries=1\nFile1=http://" + singleLine(host) + "/media" +
           urlEncode(relative) + "\n";
}

}  // namespace zarnik
