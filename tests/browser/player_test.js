// The LumoraAudio player on a page of its own, in Chromium: it reads the listen playlist, plays
// the first entry from the simulator, and its controls and page settings work.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const net = require("node:net");
const { SOURCE_DIR, artefact, freePort, launchBrowser, startStreamSim, waitFor } = require("./support");

function playerPage(settings) {
    return `<html><head><title>Player</title>
<script src="lumoraaudio.js"></script><script src="lumorapopup.js"></script></head><body bgcolor="000000">
<table align=center><tr><td>
<script>
LumoraInstall=${settings.install};
LumoraSkin="/images/lm_skin.gif";
LumoraHome="http://home.invalid/";
LumoraStyle="text-color:#009999; font-style:italic";
LumoraConnectMs=${settings.connectMs};
LoadLumoraAudio();
play("${settings.playlist}");
</script></td></tr></table></body></html>`;
}

// Serves the player's files from resources/ plus playlists given by the test.
function startPageServer(playlists) {
    const files = {
        "/lumora/lumoraaudio.js": ["resources/lumora/lumoraaudio.js", "application/x-javascript"],
        "/lumora/lumorapopup.js": ["resources/lumora/lumorapopup.js", "application/x-javascript"],
        "/images/lm_skin.gif": ["resources/images/lm_skin.gif", "image/gif"],
    };
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, "http://x");
        if (files[url.pathname]) {
            const [file, type] = files[url.pathname];
            res.writeHead(200, { "Content-Type": type });
            res.end(fs.readFileSync(path.join(SOURCE_DIR, file)));
        } else if (url.pathname === "/lumora/") {
            res.writeHead(200, { "Content-Type": "text/html" });
            res.end(playerPage({
                playlist: url.searchParams.get("list"),
                install: url.searchParams.get("install") || "null",
                connectMs: Number(url.searchParams.get("connect")) || "undefined",
            }));
        } else if (playlists[url.pathname] !== undefined) {
            res.writeHead(200, { "Content-Type": "audio/x-scpls" });
            res.end(playlists[url.pathname]);
        } else {
            res.writeHead(404);
            res.end();
        }
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

test("player", async (t) => {
    const sim = await startStreamSim("shoutcast name=Radio\n");
    // Takes connections and never sends a byte.
    const silentPeers = [];
    const silent = net.createServer((socket) => {
        socket.on("error", () => {});
        silentPeers.push(socket);
    });
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    const refusedPort = await freePort();
    const twoEntries = (first) =>
        `[playlist]\nFile1=http://${first}\nTitle1=(#1 - 0/100) First FM\nLength1=-1\n` +
        `File2=http://${sim.address(0)}\nTitle2=(#2 - 12/100) Second FM\nLength2=-1\nNumberofentries=2\nVersion=2`;
    const playlists = {
        "/refused-first.pls": twoEntries(`127.0.0.1:${refusedPort}`),
        "/silent-first.pls": twoEntries(`127.0.0.1:${silent.address().port}`),
        "/listen.pls":
            `[playlist]\nFile1=http://${sim.address(0)}\nTitle1=(#1 - 12/100) Loopback FM\nLength1=-1\n` +
            `File2=http://127.0.0.1:1\nTitle2=(#2 - 0/100) Second\nLength2=-1\nNumberofentries=2\nVersion=2`,
        "/empty.pls": "[playlist]\nNumberofentries=\nVersion=2",
    };
    const server = await startPageServer(playlists);
    const base = `http://127.0.0.1:${server.address().port}`;
    const browser = await launchBrowser();
    t.after(async () => {
        await browser.close();
        server.close();
        silentPeers.forEach((s) => s.destroy());
        silent.close();
        await sim.stop();
    });

    await t.test("plays the first playlist entry, with title, stop, play and volume", async () => {
        const page = await browser.newPage();
        await page.goto(`${base}/lumora/?list=/listen.pls`);
        const player = page.locator(".lumora-player");
        await waitFor(async () => (await page.locator(".lumora-status").textContent()) === "Playing", 30000, "Playing");
        assert.equal(await page.locator(".lumora-title").textContent(), "Loopback FM");
        // The bare SHOUTcast address is asked for its stream ("/;"), not its status page.
        assert.equal(await page.evaluate(() => document.querySelector("audio").src), `http://${sim.address(0)}/;`);
        const t0 = await page.evaluate(() => document.querySelector("audio").currentTime);
        await waitFor(() => page.evaluate((t) => document.querySelector("audio").currentTime > t + 1, t0), 30000, "currentTime to advance");

        // Page settings: the skin behind the player, the text style, the home link.
        assert.match(await player.evaluate((e) => e.style.backgroundImage), /lm_skin\.gif/);
        const style = await page.locator(".lumora-title").evaluate((e) => getComputedStyle(e));
        assert.equal(style.color, "rgb(0, 153, 153)");
        assert.equal(style.fontStyle, "italic");
        assert.equal(await page.locator(".lumora-home").getAttribute("href"), "http://home.invalid/");
        await page.screenshot({ path: artefact("player-standalone.png") });

        await page.locator(".lumora-volume").fill("25");
        assert.equal(await page.evaluate(() => document.querySelector("audio").volume), 0.25);

        await page.locator(".lumora-stop").click();
        assert.equal(await page.locator(".lumora-status").textContent(), "Stopped");
        assert.equal(await page.evaluate(() => document.querySelector("audio").paused), true);
        assert.equal(await page.evaluate(() => document.querySelector("audio").hasAttribute("src")), false);

        await page.locator(".lumora-play").click();
        await waitFor(async () => (await page.locator(".lumora-status").textContent()) === "Playing", 30000, "Playing again");
        const t1 = await page.evaluate(() => document.querySelector("audio").currentTime);
        await waitFor(() => page.evaluate((t) => document.querySelector("audio").currentTime > t + 0.5, t1), 30000, "currentTime after resume");
        await page.close();
    });

    // Chromium says nothing about a stream from another origin until it has decoded its start
    // (seconds at the simulator's rate), so a slow start must not be taken for silence, while a
    // server that never sends is left after LumoraConnectMs.
    for (const [name, list] of [
        ["a refused first entry", "/refused-first.pls"],
        ["a silent first entry", "/silent-first.pls"],
    ]) {
        await t.test(`${name} is passed over and the second entry plays`, async () => {
            const page = await browser.newPage();
            const events = [];
            await page.exposeFunction("noteEvent", (e) => events.push(e));
            await page.addInitScript(() => {
                document.addEventListener("DOMContentLoaded", () => {
                    const a = document.querySelector("audio");
                    for (const n of ["loadstart", "error", "stalled", "abort", "loadedmetadata", "playing"]) {
                        a.addEventListener(n, () => window.noteEvent(`${n} ${a.currentSrc}`));
                    }
                });
            });
            await page.goto(`${base}/lumora/?list=${list}&connect=3000`);
            try {
                await waitFor(async () => (await page.locator(".lumora-status").textContent()) === "Playing", 90000, "Playing");
            } catch (e) {
                e.message += `: status "${await page.locator(".lumora-status").textContent()}", events ${JSON.stringify(events)}`;
                throw e;
            }
            assert.equal(await page.locator(".lumora-title").textContent(), "Second FM");
            assert.equal(await page.evaluate(() => document.querySelector("audio").src), `http://${sim.address(0)}/;`);
            const t0 = await page.evaluate(() => document.querySelector("audio").currentTime);
            await waitFor(() => page.evaluate((t) => document.querySelector("audio").currentTime > t + 1, t0), 30000, "currentTime to advance");
            // Still on it: no late timer or event of the given-up entry moved the player on.
            assert.equal(await page.locator(".lumora-status").textContent(), "Playing");
            assert.equal(await page.locator(".lumora-title").textContent(), "Second FM");
            await page.close();
        });
    }
    assert.ok(silentPeers.length >= 1, "the silent server was tried");

    await t.test("a playlist without a stream is said, and the installer is offered", async () => {
        const page = await browser.newPage();
        await page.goto(`${base}/lumora/?list=/empty.pls&install="http://install.invalid/"`);
        await waitFor(async () => (await page.locator(".lumora-status").textContent()) === "The playlist names no stream", 30000, "error text");
        assert.equal(await page.locator(".lumora-install").isVisible(), true);
        assert.equal(await page.locator(".lumora-install").getAttribute("href"), "http://install.invalid/");
        await page.close();
    });

    await t.test("a stream that cannot be reached is said, without an installer when there is none", async () => {
        const page = await browser.newPage();
        await page.goto(`${base}/lumora/?list=http://127.0.0.1:1/`);
        await waitFor(async () => (await page.locator(".lumora-status").textContent()) === "Cannot play this stream", 30000, "error text");
        assert.equal(await page.locator(".lumora-install").isVisible(), false);
        await page.close();
    });

    await t.test("the pop-up script opens the player in one small window", async () => {
        const page = await browser.newPage();
        await page.goto(`${base}/lumora/?list=/empty.pls`);
        const [popup, first] = await Promise.all([
            page.waitForEvent("popup"),
            page.evaluate(() => LumoraPopup("/lumora/?list=/listen.pls")),
        ]);
        assert.equal(first, false);  // a link using it stays on its page
        await popup.waitForLoadState();
        assert.equal(popup.url(), `${base}/lumora/?list=/listen.pls`);
        assert.ok((await popup.evaluate(() => window.innerWidth)) < 500);
        // Asked again, it brings the same window forward instead of opening another.
        let another = false;
        page.on("popup", () => (another = true));
        assert.equal(await page.evaluate(() => LumoraPopup("/lumora/?list=/listen.pls")), false);
        await new Promise((r) => setTimeout(r, 500));
        assert.equal(another, false);
        await popup.close();
        await page.close();
    });
});
