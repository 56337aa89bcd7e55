// examples/now-playing.html served by another origin (a static server on another loopback port)
// reads a headless station's /status.json in Chromium: it shows the song and the listeners once
// WebCorsOrigin names that origin, and its failure message while nothing does or while the
// station asks for its password.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { SOURCE_DIR, ZARNIK, Child, artefact, freePort, launchBrowser, run, startStreamSim, tempDir, waitFor } =
    require("./support");

function getJson(url) {
    return new Promise((resolve) => {
        const req = http.get(url, (res) => {
            let body = "";
            res.on("data", (d) => (body += d));
            res.on("end", () => {
                try {
                    resolve(JSON.parse(body));
                } catch {
                    resolve(null);
                }
            });
        });
        req.on("error", () => resolve(null));
        req.setTimeout(10000, () => req.destroy());
    });
}

test("the now-playing example on another site", async (t) => {
    // A song with markup in it: the page must show it as text.
    const song = 'Tom & Jerry - <b id="injected">Cat</b> "Mouse"';
    const sim = await startStreamSim(`shoutcast song="${song.replace(/"/g, '\\"')}" listeners=12 max=100\n`);
    const top = tempDir("zarnik-browser-nowplaying-");
    const dir = path.join(top, "station");
    const port = await freePort();
    const zarnik = (...args) => run(ZARNIK, ["--dir", dir, ...args]);
    for (const [key, value] of [
        ["WebAdminPort", String(port)],
        ["WebAdminAuthorizeAll", "FALSE"],
        ["TouchInterval", "5"],
        ["Sos", "TRUE"],
    ]) {
        const set = await zarnik("config", key, value);
        assert.equal(set.code, 0, set.out);
    }
    assert.equal((await zarnik("add", sim.address(0))).code, 0);

    // The station's own web site: serves the example page as it is.
    const html = fs.readFileSync(path.join(SOURCE_DIR, "examples", "now-playing.html"));
    const site = http.createServer((req, res) => {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        res.end(html);
    });
    await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
    const siteOrigin = `http://127.0.0.1:${site.address().port}`;

    const station = new Child(ZARNIK, ["--dir", dir, "--headless"]);
    const browser = await launchBrowser();
    t.after(async () => {
        await browser.close();
        site.close();
        await station.stop();
        await sim.stop();
        fs.rmSync(top, { recursive: true, force: true });
    });
    const base = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await getJson(`${base}/status.json`))?.listeners === 12, 60000, "the first check");

    const page = await browser.newPage();
    const pageUrl = `${siteOrigin}/now-playing.html?zarnik=${encodeURIComponent(base)}`;
    const text = (name) => page.locator(`[data-field="${name}"]`).textContent();
    const failureShown = () => page.locator('[data-field="failure"]').isVisible();

    await t.test("without WebCorsOrigin the browser keeps it from the page, which says so", async () => {
        await page.goto(pageUrl);
        await waitFor(failureShown, 30000, "the failure message");
        assert.match(await text("failure"), /^Now playing is not available right now \(.+\)\.$/);
        assert.equal(await text("song"), "\u2026");
        await page.screenshot({ path: artefact("now-playing-refused.png"), fullPage: true });
    });

    await t.test("with WebCorsOrigin set to the site it shows the song and the listeners", async () => {
        // Handed to the running station, which takes it at once.
        const set = await zarnik("config", "WebCorsOrigin", siteOrigin);
        assert.equal(set.code, 0, set.out);
        const fetched = [];
        page.on("request", (r) => r.url().endsWith("/status.json") && fetched.push(Date.now()));
        await page.goto(pageUrl);
        await waitFor(async () => (await text("song")) === song, 30000, "the song");
        assert.equal(await text("listeners"), "12 of 100");
        assert.equal(await failureShown(), false);
        assert.equal(await page.locator("#injected").count(), 0);
        // Read again at the touch interval (5 s).
        await waitFor(() => fetched.length >= 2, 30000, "a second read");
        assert.ok(fetched[1] - fetched[0] >= 4000, `read again after ${fetched[1] - fetched[0]} ms`);
        await page.screenshot({ path: artefact("now-playing.png"), fullPage: true });
    });

    await t.test("a station that asks for its password is named as the reason", async () => {
        const set = await zarnik("config", "WebAdminAuthorizeAll", "TRUE");
        assert.equal(set.code, 0, set.out);
        await page.goto(pageUrl);
        await waitFor(failureShown, 30000, "the failure message");
        assert.equal(await text("failure"),
            "Now playing is not available right now (the station asks for its web password).");
    });
});
