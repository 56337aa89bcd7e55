/*
 * LumoraAudio pop-up: opens the player page in a small window of its own, so listening goes
 * on while the visitor browses elsewhere. Use it from a link:
 *   <a href="/lumora/" onclick="return LumoraPopup(this.href)">Listen</a>
 * LumoraPopup(page, name) returns false when the window opened (the link then stays put) and
 * true when the browser blocked it (the link opens the page itself).
 */
(function (global) {
    "use strict";

    var popups = {};

    function LumoraPopup(page, name) {
        var key = name || "LumoraAudio";
        var target = page || "/lumora/";
        var open = popups[key];
        if (open && !open.closed) {
            open.focus();
            return false;
        }
        var features = "width=360,height=300,resizable=yes,scrollbars=no,menubar=no," +
            "toolbar=no,location=no,status=no";
        open = global.open(target, key, features);
        if (!open) return true;
        popups[key] = open;
        open.focus();
        return false;
    }

    global.LumoraPopup = LumoraPopup;
})(window);
