/*
 * Posts the ts form to the operator's script and returns the marker state the next post should
 * use. scriptBody picks the body from that state, and postToScript checks the address, builds the
 * request and hands it to postForm. It then turns each outcome into a status word through the
 * hooks. Network failures also call the service error hook.
 */
#include "monitor/script_service.h"

#include "monitor/form_post.h"

namespace zarnik {

std::string scriptBody(const ScriptPost& post) {
    // After a reply without the marker the script gets only the command, until it answers
    // properly again.
    if (post.markerMissing) return "cmd=ts";
    std::string body = buildTsForm(post.form);
    // At most kScriptDetailRows (31) rows are appended, however long the list is.
    if (post.sendDetail) appendDetailBlocks(body, post.rows, kScriptDetailRows);
    return body;
}

bool postToScript(const ScriptPost& post, const ServiceHooks& hooks) {
    // Status words go through hooks.word, so they are dropped when no status hook is set.
    auto status = [&](const std::string& word) { hooks.word(word); };
    auto serviceError = [&] {
        if (hooks.serviceError) hooks.serviceError();
    };
    const ServiceUrl url = cutScriptUrl(post.url);
    // When the script is off or a post fails, the marker state is returned unchanged, so a script
    // that lacked the marker keeps getting the bare command.
    if (scriptUrlOff(post.url)) {
        status("Disabled");
        return post.markerMissing;
    }
    hooks.progressWord("Contacting Script");
    // An address that names no host (or holds a password) is named in the status, without
    // the password.
    if (url.host.empty() || url.userInfo) {
        status("Invalid Script URL: " + urlOrigin(post.url));
        serviceError();
        return post.markerMissing;
    }
    const std::string request = buildPostRequest(url.path, url.host, scriptBody(post));

    PostTarget target;
    target.host = url.host;
    target.port = url.port;
    target.tls = url.tls;
    target.caFile = post.caFile;
    target.waitSeconds = post.waitSeconds;
    target.abandon = post.abandon;
    // Each received chunk shows "Retrieving Info..." as the progress word, replacing "Contacting
    // Script".
    const PostOutcome outcome = postForm(target, request, [&](PostStep step) {
        if (step == PostStep::Chunk) hooks.progressWord("Retrieving Info...");
    });
    switch (outcome.result) {
        case PostResult::NoSocket:
            status("Invalid Socket Error");
            serviceError();
            return post.markerMissing;
        case PostResult::NotResolved:
            status("Couldn't Resolve " + url.host);
            serviceError();
            return post.markerMissing;
        case PostResult::ConnectFailed:
            status("Connection Failed");
            serviceError();
            return post.markerMissing;
        case PostResult::TlsFailed:
            status("Secure Connection Failed (" + outcome.error + ")");
            serviceError();
            return post.markerMissing;
        case PostResult::TimedOut:
            serviceError();
            status("Connection Timed Out");
            return post.markerMissing;
        // The station is closing, so nothing is reported.
        case PostResult::Abandoned:
            return post.markerMissing;
        case PostResult::Done:
            break;
    }
    const std::string& reply = outcome.reply;
    // A reply of zero or one byte counts as no data, and the marker state carries over.
    if (reply.size() <= 1) {
        status("No Data Returned?");
        return post.markerMissing;
    }
    const bool hasMarker = reply.find(kScriptMarker) != std::string::npos;
    const std::string shownUrl = urlOrigin(post.url);
    // A reply with data but without the marker returns true, so the next post is the bare
    // "cmd=ts". A password error is still shown on the status line.
    if (!hasMarker) {
        status(shownUrl + " Returned Malformed Header");
        if (reply.find("BADPASSWORD") != std::string::npos && hooks.statusLine)
            hooks.statusLine("The script at " + shownUrl + " has returned a password error!");
        return true;
    }
    if (reply.find("BADPASSWORD") != std::string::npos) {
        if (hooks.statusLine)
            hooks.statusLine("The script at " + shownUrl + " has returned a password error!");
        status("Bad Password");
    } else {
        status("Script Updated");
    }
    // The marker was found, so the next post sends the full form again.
    return false;
}

}  // namespace zarnik
