/*
 * Builds the text of the "ts" form post. detailRows takes the first rows of a published snapshot
 * as eight-value blocks. buildTsForm writes the account, song, local clock reading and listener
 * totals, ending with a last field the caller names. appendDetailBlocks adds one encoded block per
 * row, and buildPostRequest wraps the finished body in an HTTP/1.0 POST; no function here keeps
 * state between calls.
 */
#include "monitor/ts_form.h"

#include <algorithm>
#include <cstdio>

#include "model/server_entry.h"
#include "model/text.h"

namespace zarnik {

std::vector<DetailRow> detailRows(const StationSnapshot& snapshot, std::size_t maxRows) {
    std::vector<DetailRow> rows;
    // maxRows 0 gives an empty vector; snapshot.cells is read with the same index, so it must have
    // a row for every server taken.
    const std::size_t n = std::min(snapshot.servers.size(), maxRows);
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ServerEntry& e = snapshot.servers[i];
        const auto& cells = snapshot.cells[i];
        // Server and Status come from the row's display cells rather than the entry, so the block
        // carries what the table shows.
        rows.push_back({cells[static_cast<std::size_t>(Column::Server)], e.serverType,
                        e.listeners.text(), e.maxListeners.text(), e.bitrate.text(),
                        cells[static_cast<std::size_t>(Column::Status)], e.description,
                        e.currentSong});
    }
    return rows;
}

std::string buildTsForm(const TsForm& f) {
    char when[96];
    const std::tm& t = f.local;
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900; tm_mon 0 writes "mh=01",
    // and every field is zero-padded.
    std::snprintf(when, sizeof when, "&hr=%02d&mt=%02d&sd=%02d&mh=%02d&dy=%02d&yr=%04d", t.tm_hour,
                  t.tm_min, t.tm_sec, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    // lastName goes in unencoded, so it must already be a plain field name such as "ti" or "rle".
    return "user=" + formEncode(f.user) + "&pass=" + formEncode(f.pass) +
           "&cmd=ts&tit=" + formEncode(f.song) + when + "&l=" + std::to_string(f.listeners) +
           "&ml=" + std::to_string(f.maxListeners) + "&" + f.lastName + "=" +
           std::to_string(f.lastValue);
}

void appendDetailBlocks(std::string& body, const std::vector<DetailRow>& rows,
                        std::size_t maxRows) {
    const std::size_t n = std::min(rows.size(), maxRows);
    for (std::size_t i = 0; i < n; ++i) {
        const DetailRow& r = rows[i];
        // Every value is encoded: texts from a server (a bitrate of "128&ml=1") must not add
        // fields of their own.
        const std::string* values[8] = {&r.server,  &r.serverType, &r.listeners,   &r.maxListeners,
                                        &r.bitrate, &r.status,     &r.description, &r.currentSong};
        // Row 2's sixth value becomes "&server[2][5]=..."; the brackets are literal, not encoded.
        const std::string prefix = "&server[" + std::to_string(i) + "][";
        for (int k = 0; k < 8; ++k)
            body += prefix + std::to_string(k) + "]=" + formEncode(*values[k]);
    }
}

std::string buildPostRequest(std::string_view path, std::string_view host, std::string_view body) {
    std::string request;
    request.reserve(body.size() + 256);
    request += "POST /";
    request += path;
    request += " HTTP/1.0\r\nUser-Agent: Mozilla/4.0(compatible; Zarnik/v";
    request += kProgramVersion;
    request += ")\r\nHost: ";
    request += host;
    request +=
        "\r\nCache-Control: no-cache\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: ";
    // Content-Length counts the body's bytes, so the body must be complete before the request is
    // built.
    request += std::to_string(body.size());
    request += "\r\n\r\n";
    request += body;
    return request;
}

}  // namespace zarnik
