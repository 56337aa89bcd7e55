/*
 * Uploads the station's page by FTP with libcurl and turns the outcome into a status word.
 * publishFtp decides whether an upload is due, opens the template and gives uploadFtp a producer
 * that yields the generated-by line, each template piece rewritten by TemplatePage, then the
 * closing block. uploadFtp sets up one easy handle in active ASCII mode: readChunk pulls from the
 * producer, serverLine keeps the server's last reply line and progress watches the abandon flag.
 * failureWord turns a failure into a code and a short text with the password masked.
 */
#include "monitor/ftp_publisher.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace zarnik {

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

// std::call_once runs the global init exactly once, whichever thread uploads first.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// What the upload knows while it runs.
struct Transfer {
    const std::function<bool(std::string&, bool*)>* next = nullptr;
    std::string chunk;
    std::size_t offset = 0;
    bool done = false;
    bool failed = false;
    std::string lastServerLine;
};

// libcurl asks for up to size*count bytes. The current chunk is handed out from `offset`, and once
// it is used up the producer is asked for the next one, skipping empty chunks. A false return with
// *failed set aborts the transfer; a plain false ends the upload with 0, and `done` keeps the
// producer from being called again after that.
std::size_t readChunk(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    while (t->offset >= t->chunk.size()) {
        if (t->done) return 0;
        t->chunk.clear();
        t->offset = 0;
        bool failed = false;
        if (!(*t->next)(t->chunk, &failed)) {
            if (failed) {
                t->failed = true;
                return CURL_READFUNC_ABORT;
            }
            t->done = true;
            return 0;
        }
    }
    const std::size_t n = std::min(room, t->chunk.size() - t->offset);
    std::copy_n(t->chunk.data() + t->offset, n, buffer);
    t->offset += n;
    return n;
}

// A non-zero return makes libcurl abort, so setting the flag stops an upload at the callback's
// next call.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abandon = static_cast<const std::atomic<bool>*>(user);
    return abandon && abandon->load() ? 1 : 0;
}

// Keeps the server's last reply line, for the text of errors libcurl has no word for.
std::size_t serverLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Trailing CR and LF are stripped and blank lines ignored, so the field keeps the last reply
    // that has text, cut to 512 characters.
    if (!line.empty()) t->lastServerLine = line.substr(0, 512);
    return size * count;
}

// Every occurrence of a secret replaced, so that a server echoing it shows nothing.
std::string withoutSecret(std::string text, const std::string& secret) {
    // An empty secret would match at every position, so nothing is replaced.
    if (secret.empty()) return text;
    // The search resumes 3 characters past each match, just after the inserted "***". Example:
    // secret "pw" in "user pw pw" gives "user *** ***".
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

std::string failureWord(CURLcode code, const Transfer& t, long responseCode,
                        const FtpTarget& target) {
    // Five libcurl codes map to fixed words without a number; all others take the "<code> <text>"
    // form below.
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return "Connection Failed";
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
            return "Timed Out";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "Could not resolve Server Name";
        case CURLE_LOGIN_DENIED:
            return "Username and/or Password Not accepted";
        case CURLE_QUOTE_ERROR:
            return "Could Not Change Remote Directory";
        default:
            break;
    }
    // The server's own refusal says most; otherwise libcurl's description of the failure.
    std::string text = responseCode >= 400 && !t.lastServerLine.empty()
                           ? t.lastServerLine
                           : std::string(curl_easy_strerror(code));
    // A template read error aborts through readChunk, so its text replaces whatever libcurl says
    // about the abort.
    if (t.failed) text = "Template could not be read";
    // The text is cut to 255 characters after the password is masked, and the code's number goes
    // in front.
    text = withoutSecret(text, target.password).substr(0, 255);
    return std::to_string(static_cast<int>(code)) + " " + text;
}

}  // namespace

std::string uploadFtp(const FtpTarget& target,
                      const std::function<bool(std::string& chunk, bool* failed)>& next) {
    initCurlOnce();
    // A folder with a line break would add commands of its own to the control connection.
    if (hasLineBreak(target.folder)) return "Could Not Change Remote Directory";
    // Any other field with a line break is refused as a malformed URL, in the same "code text"
    // form that failureWord uses.
    if (hasLineBreak(target.file) || hasLineBreak(target.server) || hasLineBreak(target.user) ||
        hasLineBreak(target.password))
        return "3 " + std::string(curl_easy_strerror(CURLE_URL_MALFORMAT));

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return "2 " + std::string(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* c = curl.get();

    // The file name is percent-escaped so that it forms a single path segment of the URL; escaping
    // needs memory, hence the out-of-memory word when it fails.
    std::unique_ptr<char, CurlFree> file(
        curl_easy_escape(c, target.file.c_str(), static_cast<int>(target.file.size())));
    if (!file) return "27 " + std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    const std::string url =
        "ftp://" + target.server + ":" + std::to_string(target.port) + "/" + file.get();

    std::unique_ptr<curl_slist, SlistDeleter> quote;
    // The folder change is sent as a quote command before the transfer; with no folder, no
    // directory change is sent.
    if (!target.folder.empty()) {
        const std::string cwd = "CWD " + target.folder;
        quote.reset(curl_slist_append(nullptr, cwd.c_str()));
    }

    Transfer t;
    t.next = &next;
    // A wait below 1 s is raised to 1 s. It bounds connect and login, each server reply, the
    // server's data connection in active mode, and any stretch of that many seconds moving less
    // than one byte per second.
    const long wait = std::max(1, target.waitSeconds);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    // NOSIGNAL keeps libcurl from using process-wide signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Straight to the server: an HTTP proxy would pass neither the CWD nor active mode.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    if (!target.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, target.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, target.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");  // active mode
    // In ASCII mode each LF is sent as a line end, which is why every chunk passes through
    // lfLineEnds first.
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 1L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    if (quote) curl_easy_setopt(c, CURLOPT_QUOTE, quote.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, serverLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // The connect timeout covers connect, greeting and login; the rest is bounded step by step.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, wait);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, wait);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, wait * 1000L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, wait);

    // The progress callback runs only with NOPROGRESS off, and is set up only when an abandon flag
    // exists.
    if (target.abandon) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, target.abandon);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(c);
    // An empty string means success; every failure path returns a non-empty word.
    if (code == CURLE_OK) return {};
    long response = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response);
    return failureWord(code, t, response, target);
}

void publishFtp(const FtpJob& job, const ServiceHooks& hooks) {
    auto status = [&](const std::string& word) { hooks.word(word); };
    // A failure calls serviceError, when set, before the word is shown.
    auto fail = [&](const std::string& word) {
        if (hooks.serviceError) hooks.serviceError();
        status(word);
    };
    const FtpTarget& target = job.target;
    // A missing server, template or file name makes the service Disabled without any upload.
    if (target.server.empty() || job.templatePath.empty() || target.file.empty()) {
        status("Disabled");
        return;
    }
    // With nothing new to upload, a finished or disabled status becomes Standing By..., while an
    // error word from an earlier attempt stays shown.
    if (!job.changed) {
        if (job.previousStatus == "File Uploaded" || job.previousStatus == "Disabled")
            status("Standing By...");
        return;
    }
    // A port the server cannot have: refused instead of connecting to a truncated one.
    if (target.port < 1 || target.port > 65535) {
        fail("Invalid FTP Port " + std::to_string(target.port) + " (1 to 65535)");
        return;
    }
    TemplateReader reader;
    if (!reader.open(job.templatePath)) {
        fail("Unable to Open Template!");
        return;
    }
    hooks.progressWord("Uploading File...");
    TemplatePage page(job.values);
    bool headerSent = false, finished = false;
    // The producer yields, in order, the generated-by line once, each template piece rewritten,
    // then page.finish() once. A template read error aborts the upload rather than ending it
    // short.
    const std::string error = uploadFtp(target, [&](std::string& chunk, bool* failed) {
        if (!headerSent) {
            headerSent = true;
            chunk = lfLineEnds(generatedByLine());
            return true;
        }
        std::string piece;
        if (reader.next(piece)) {
            chunk = lfLineEnds(page.piece(std::move(piece)));
            return true;
        }
        if (reader.failed()) {
            *failed = true;
            return false;
        }
        if (finished) return false;
        finished = true;
        chunk = lfLineEnds(page.finish());
        return true;
    });
    // An upload stopped by the abandon flag reports no status at all, neither error nor success.
    if (target.abandon && target.abandon->load()) return;
    if (!error.empty()) {
        fail(error);
        return;
    }
    status("File Uploaded");
}

}  // namespace zarnik
