/*
 * LumoraAudio: a small web radio player drawn on a skin image.
 *
 * The page sets these before calling LoadLumoraAudio():
 *   LumoraInstall  address offered when the browser cannot play the stream (null: none)
 *   LumoraSkin     background picture of the player, 300 x 131 pixels
 *   LumoraHome     address the player's name links to (null: no link)
 *   LumoraStyle    extra style for the player's texts, "name:value;..." ("text-color" is the
 *                  text colour)
 *   LumoraConnectMs  optional: how long a server that sends nothing is waited for before the
 *                  playlist's next entry is tried (15000 when unset); a stream the browser
 *                  says nothing about at all gets a minute, or four times this if longer
 * LoadLumoraAudio() draws the player where the script calling it stands; play(url) loads a
 * .pls or .m3u playlist and plays its first entry, moving on to the next one when an entry
 * cannot be played, or plays a stream address directly.
 */
(function (global) {
    "use strict";

    var doc = global.document;
    var player = null;

    function setting(name) {
        return typeof global[name] === "undefined" ? null : global[name];
    }

    // "text-color:#009999; font-weight:bold" -> [["color", "#009999"], ["font-weight", "bold"]]
    function parseStyle(text) {
        var out = [];
        if (typeof text !== "string") return out;
        var parts = text.split(";");
        for (var i = 0; i < parts.length; i++) {
            var colon = parts[i].indexOf(":");
            if (colon < 1) continue;
            var name = parts[i].slice(0, colon).trim().toLowerCase();
            var value = parts[i].slice(colon + 1).trim();
            if (name === "text-color") name = "color";
            if (value !== "") out.push([name, value]);
        }
        return out;
    }

    function make(tag, parent, css) {
        var node = doc.createElement(tag);
        if (css) node.style.cssText = css;
        if (parent) parent.appendChild(node);
        return node;
    }

    function place(left, top, width, height) {
        return "position:absolute;left:" + left + "px;top:" + top + "px;width:" + width +
            "px;height:" + height + "px;";
    }

    function twoDigits(n) {
        return (n < 10 ? "0" : "") + n;
    }

    function clock(seconds) {
        if (!isFinite(seconds) || seconds < 0) seconds = 0;
        var s = Math.floor(seconds);
        var h = Math.floor(s / 3600);
        var m = Math.floor((s % 3600) / 60);
        return (h > 0 ? h + ":" + twoDigits(m) : String(m)) + ":" + twoDigits(s % 60);
    }

    // Playlist text -> its entries [{file, title}] in playlist order; empty when it names no
    // stream.
    function entries(text) {
        var lines = String(text).split(/\r\n|\r|\n/);
        var files = {}, titles = {}, m3u = null, m3uTitle = "", pending = "";
        for (var i = 0; i < lines.length; i++) {
            var line = lines[i].trim();
            var m = /^(File|Title)(\d+)=(.*)$/i.exec(line);
            if (m) {
                (m[1].toLowerCase() === "file" ? files : titles)[Number(m[2])] = m[3].trim();
                continue;
            }
            if (/^#EXTINF:/i.test(line)) {
                var comma = line.indexOf(",");
                pending = comma >= 0 ? line.slice(comma + 1).trim() : "";
            } else if (line !== "" && line.charAt(0) !== "#" && line.charAt(0) !== "[" &&
                       line.indexOf("=") < 0 && m3u === null) {
                m3u = line;
                m3uTitle = pending;
            }
        }
        var numbers = Object.keys(files).map(Number).sort(function (a, b) { return a - b; });
        if (numbers.length) {
            return numbers.filter(function (n) { return files[n] !== ""; }).map(function (n) {
                return {file: files[n], title: titles[n] || ""};
            });
        }
        return m3u === null ? [] : [{file: m3u, title: m3uTitle}];
    }

    function firstEntry(text) {
        var all = entries(text);
        return all.length ? all[0] : null;
    }

    // Listen playlists put "(#1 - 10/100) " before the station's name.
    function stationName(title) {
        return String(title || "").replace(/^\(#\d+ - [^)]*\)\s*/, "");
    }

    function looksLikePlaylist(url) {
        return /\.(pls|m3u)(\?|#|$)/i.test(url);
    }

    // A SHOUTcast server answers a browser at "/" with its status page; "/;" asks for the
    // stream itself. Addresses with a mount or file keep their path; the bare address is
    // tried as well in case the server is of another kind.
    function streamCandidates(file) {
        var m = /^(https?:\/\/[^\/?#]+)\/?$/i.exec(file);
        return m ? [m[1] + "/;", file] : [file];
    }

    function Player(host) {
        var self = this;
        var textStyle = parseStyle(setting("LumoraStyle"));
        this.host = host;
        host.className = "lumora-player";
        host.style.cssText = "position:relative;width:300px;height:131px;margin:4px auto;" +
            "font-family:Verdana,Arial,Helvetica,sans-serif;color:#00CCCC;text-align:left;" +
            "background:#003333 no-repeat 0 0;";
        var skin = setting("LumoraSkin");
        if (skin) host.style.backgroundImage = "url(\"" + String(skin).replace(/"/g, "%22") + "\")";

        var display = make("div", host, place(18, 14, 264, 44) + "overflow:hidden;");
        this.titleLine = make("div", display, "font-size:12px;font-weight:bold;white-space:nowrap;" +
            "overflow:hidden;text-overflow:ellipsis;height:17px;");
        this.statusLine = make("div", display, "font-size:10px;white-space:nowrap;overflow:hidden;" +
            "text-overflow:ellipsis;height:14px;");
        this.timeLine = make("div", display, "font-size:10px;height:13px;");
        this.titleLine.className = "lumora-title";
        this.statusLine.className = "lumora-status";
        this.timeLine.className = "lumora-time";
        [this.titleLine, this.statusLine, this.timeLine].forEach(function (node) {
            textStyle.forEach(function (rule) { node.style.setProperty(rule[0], rule[1]); });
        });

        var buttonCss = "border:0;border-radius:16px;background:transparent;color:#00FFFF;" +
            "font-size:15px;line-height:30px;padding:0;cursor:pointer;text-align:center;";
        this.playButton = make("button", host, place(14, 72, 32, 32) + buttonCss);
        this.playButton.type = "button";
        this.playButton.className = "lumora-play";
        this.playButton.title = "Play";
        this.playButton.textContent = "\u25B6";
        this.stopButton = make("button", host, place(52, 72, 32, 32) + buttonCss);
        this.stopButton.type = "button";
        this.stopButton.className = "lumora-stop";
        this.stopButton.title = "Stop";
        this.stopButton.textContent = "\u25A0";

        this.volume = make("input", host, place(112, 79, 160, 18) +
            "margin:0;padding:0;background:transparent;accent-color:#00CCCC;cursor:pointer;");
        this.volume.type = "range";
        this.volume.min = "0";
        this.volume.max = "100";
        this.volume.value = "80";
        this.volume.title = "Volume";
        this.volume.className = "lumora-volume";

        var home = setting("LumoraHome");
        if (home) {
            var link = make("a", host, place(192, 106, 100, 18) + "display:block;");
            link.href = String(home);
            link.target = "_blank";
            link.rel = "noopener";
            link.title = "LumoraAudio";
            link.className = "lumora-home";
        }

        this.install = make("a", host, place(18, 44, 264, 14) +
            "display:none;font-size:10px;color:#FFFF00;");
        this.install.className = "lumora-install";
        this.install.textContent = "Get a player for this stream";
        var installer = setting("LumoraInstall");
        if (installer) {
            this.install.href = String(installer);
            this.install.target = "_blank";
            this.install.rel = "noopener";
        }

        this.audio = make("audio", host, "display:none;");
        this.audio.preload = "none";
        this.audio.volume = 0.8;

        this.entry = null;      // {file, title} being played
        this.candidates = [];   // stream addresses still to try for the entry
        this.queue = [];        // playlist entries after it, tried when it cannot be played
        this.playlist = [];     // every entry of the loaded playlist
        this.attempt = 0;       // counts stream addresses tried, to tell a stale timer
        this.url = "";          // the stream address being tried
        this.heard = false;     // the browser has reported data or sound from it
        this.stalled = false;   // the browser has said no data is coming from it
        this.since = 0;         // when it was started
        this.stallTimer = null;
        this.stopped = true;

        this.playButton.onclick = function () { self.resume(); };
        this.stopButton.onclick = function () { self.stop(); };
        this.volume.oninput = function () { self.audio.volume = Number(self.volume.value) / 100; };

        var a = this.audio;
        a.addEventListener("playing", function () { self.status("Playing"); });
        a.addEventListener("waiting", function () { if (!self.stopped) self.status("Buffering..."); });
        a.addEventListener("timeupdate", function () { self.timeLine.textContent = clock(a.currentTime); });
        // Any report of data shows the server is talking, however slowly it starts.
        var heard = function () {
            self.heard = true;
            self.stalled = false;
        };
        a.addEventListener("progress", heard);
        a.addEventListener("loadedmetadata", heard);
        a.addEventListener("stalled", function () {
            if (self.stopped || self.heard || (a.currentSrc && a.currentSrc !== self.url)) return;
            self.stalled = true;
            self.checkSilence(self.attempt);
        });
        // An error of a load that was given up already (a new address is being tried) is stale.
        a.addEventListener("error", function () { if (!self.stopped && a.error) self.nextCandidate(); });

        this.title("");
        this.status("Stopped");
        this.timeLine.textContent = clock(0);
    }

    Player.prototype.title = function (text) {
        this.titleLine.textContent = text || "LumoraAudio";
        this.titleLine.title = text || "";
    };

    Player.prototype.status = function (text) {
        this.statusLine.textContent = text;
    };

    Player.prototype.cannotPlay = function (why) {
        this.stopped = true;
        this.status(why);
        if (this.install.href) this.install.style.display = "block";
    };

    Player.prototype.start = function (entry) {
        this.entry = entry;
        this.title(stationName(entry.title) || entry.file);
        if (this.audio.canPlayType("audio/mpeg") === "" && this.audio.canPlayType("audio/aac") === "") {
            this.cannotPlay("This browser cannot play the stream");
            return;
        }
        this.candidates = streamCandidates(entry.file);
        this.stopped = false;
        this.nextCandidate();
    };

    Player.prototype.nextCandidate = function () {
        var self = this;
        var url = this.candidates.shift();
        if (!url) {
            // The entry's server is down or full: the playlist's next server may take us.
            if (this.queue.length) {
                this.start(this.queue.shift());
                return;
            }
            this.cannotPlay("Cannot play this stream");
            return;
        }
        this.status("Connecting...");
        this.audio.src = url;
        this.url = this.audio.src;
        // A server that takes the connection and never sends a byte raises no error: it is
        // given up as one that refused once the browser has said no data comes (stalled) and
        // LumoraConnectMs have passed.
        var attempt = ++this.attempt;
        this.heard = false;
        this.stalled = false;
        this.since = Date.now();
        this.checkSilence(attempt);
        var started = this.audio.play();
        if (started && started.catch) {
            started.catch(function (e) {
                // Browsers refuse sound before the listener has touched the page.
                if (e && e.name === "NotAllowedError" && !self.stopped) {
                    self.stopped = true;
                    self.candidates.unshift(url);
                    self.status("Press play to listen");
                }
            });
        }
    };

    // Chromium reports nothing at all about a stream from another site until it has decoded
    // its start, which takes a live stream's first ~128 KB (8 s at 128 kbit/s, half a minute
    // at 32 kbit/s). Time alone cannot tell that from silence, so a stream is given up early
    // only after a stall report; one the browser says nothing about is given up after
    // answerBoundMs.
    Player.prototype.checkSilence = function (attempt) {
        var self = this;
        if (attempt !== this.attempt || this.stopped) return;
        global.clearTimeout(this.stallTimer);
        if (this.heard || this.audio.readyState >= 2) return;
        var connectMs = Number(setting("LumoraConnectMs")) || 15000;
        var answerBoundMs = Math.max(60000, 4 * connectMs);
        var waited = Date.now() - this.since;
        if ((this.stalled && waited >= connectMs) || waited >= answerBoundMs) {
            // The other addresses of the entry lead to the same silent server.
            this.candidates = [];
            this.nextCandidate();
            return;
        }
        // A stall report calls this again; the timer covers the rest.
        var due = (this.stalled ? connectMs : answerBoundMs) - waited;
        this.stallTimer = global.setTimeout(function () {
            self.checkSilence(attempt);
        }, Math.max(due, 50));
    };

    Player.prototype.resume = function () {
        if (!this.entry) return;
        if (!this.stopped && !this.audio.paused) return;
        this.install.style.display = "none";
        if (!this.candidates.length && !this.queue.length && this.playlist.length > 1) {
            // Every entry failed before: go round the playlist again from its first entry.
            this.queue = this.playlist.slice(1);
            this.start(this.playlist[0]);
            return;
        }
        if (!this.candidates.length) this.candidates = streamCandidates(this.entry.file);
        this.stopped = false;
        this.nextCandidate();
    };

    // A live stream cannot be paused: stopping drops the connection.
    Player.prototype.stop = function () {
        this.stopped = true;
        global.clearTimeout(this.stallTimer);
        this.candidates = [];
        this.audio.pause();
        this.audio.removeAttribute("src");
        this.audio.load();
        this.status("Stopped");
    };

    Player.prototype.load = function (url) {
        var self = this;
        if (!looksLikePlaylist(url)) {
            this.playlist = [];
            this.queue = [];
            this.start({file: url, title: ""});
            return;
        }
        this.status("Loading playlist...");
        var req = new XMLHttpRequest();
        req.open("GET", url, true);
        req.onload = function () {
            var all = req.status === 200 ? entries(req.responseText) : [];
            if (!all.length) {
                self.cannotPlay("The playlist names no stream");
                return;
            }
            self.playlist = all;
            self.queue = all.slice(1);
            self.start(all[0]);
        };
        req.onerror = function () { self.cannotPlay("Cannot load the playlist"); };
        req.send();
    };

    function LoadLumoraAudio() {
        if (player) return player;
        var host = doc.createElement("div");
        var script = doc.currentScript;
        if (script && script.parentNode && script.parentNode !== doc.head) {
            script.parentNode.insertBefore(host, script);
        } else {
            (doc.body || doc.documentElement).appendChild(host);
        }
        player = new Player(host);
        global.LumoraPlayer = player;
        return player;
    }

    function play(url) {
        (player || LoadLumoraAudio()).load(String(url));
    }

    global.LoadLumoraAudio = LoadLumoraAudio;
    global.play = play;
    global.LumoraFirstEntry = firstEntry;
    global.LumoraEntries = entries;
})(window);
