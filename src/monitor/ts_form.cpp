#include "monitor/ts_form.h"

#include <algorithm>
#include <cstdio>

#include "model/server_entry.h"

namespace zarnik {

std::vector<DetailRow> detailRows(const ServerList& list, std::size_t maxRows) {
    std::vector<DetailRow> rows;
    for (const RowHandle& row : list.rows()) {
        if (rows.size() >= maxRows) break;
        std::lock_guard guard(row->listGuard);
        const ServerEntry& e = row->entry;
        rows.push_back({row->cell(Column::Server), e.serverType, e.listeners, e.maxListeners,
                        e.bitrate, row->cell(Column::Status), e.description, e.currentSong});
    }
    return rows;
}

std::string escapeAmpersands(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            out += "%26";
        else
            out += c;
    }
    return out;
}

std::string buildTsForm(const TsForm& f) {
    char when[96];
    const std::tm& t = f.local;
    std::snprintf(when, sizeof when, "&hr=%02d&mt=%02d&sd=%02d&mh=%02d&dy=%02d&yr=%04d", t.tm_hour,
                  t.tm_min, t.tm_sec, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return "user=" + f.user + "&pass=" + f.pass + "&cmd=ts&tit=" + escapeAmpersands(f.song) + when +
           "&l=" + std::to_string(f.listeners) + "&ml=" + std::to_string(f.maxListeners) + "&" +
           f.lastName + "=" + std::to_string(f.lastValue);
}

void appendDetailBlocks(std::string& body, const std::vector<DetailRow>& rows,
                        std::size_t maxRows) {
    const std::size_t n = std::min(rows.size(), maxRows);
    for (std::size_t i = 0; i < n; ++i) {
        const DetailRow& r = rows[i];
        const std::string values[8] = {r.server,
                                       r.serverType,
                                       r.listeners,
                                       r.maxListeners,
                                       r.bitrate,
                                       r.status,
                                       escapeAmpersands(r.description),
                                       escapeAmpersands(r.currentSong)};
        const std::string prefix = "&server[" + std::to_string(i) + "][";
        for (int k = 0; k < 8; ++k) body += prefix + std::to_string(k) + "]=" + values[k];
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
    request += std::to_string(body.size());
    request += "\r\n\r\n";
    request += body;
    return request;
}

ScriptUrl cutScriptUrl(std::string_view url) {
    ScriptUrl out;
    constexpr std::string_view kScheme = "http://";
    const std::size_t at = url.find(kScheme);
    if (at == std::string_view::npos) {
        out.host.clear();
        return out;
    }
    std::string_view rest = url.substr(at + kScheme.size());
    // The host part ends at the first "/"; without one the whole rest is the host (and the
    // post goes to "/"). A ":" further on belongs to the path, not to the port.
    const std::size_t slash = rest.find('/');
    std::string_view hostPort = rest.substr(0, slash);
    if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash + 1));
    const std::size_t colon = hostPort.find(':');
    if (colon == std::string_view::npos) {
        out.host = std::string(hostPort);
        out.port = 80;
    } else {
        out.host = std::string(hostPort.substr(0, colon));
        const std::int64_t port = leadingDigits(hostPort.substr(colon + 1));
        out.port = static_cast<int>(std::min<std::int64_t>(port, 1 << 30));
    }
    return out;
}

std::string urlForDisplay(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t hostEnd = url.find('/', hostStart);
    if (hostEnd == std::string_view::npos) hostEnd = url.size();
    const std::size_t atSign = url.substr(hostStart, hostEnd - hostStart).rfind('@');
    if (atSign == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, hostStart)) + std::string(url.substr(hostStart + atSign + 1));
}

}  // namespace zarnik
