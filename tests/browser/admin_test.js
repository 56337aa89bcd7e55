// A headless station's web service in Chromium: the operator sets a web password, logs in to
// the administration page and manages the list and logging from it; another site cannot; the
// player page plays the listen playlist's stream from the simulator.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const {
    ZARNIK,
    Child,
    artefact,
    freePort,
    launchBrowser,
    run,
    startStreamSim,
    tempDir,
    waitFor,
} = require("./support");

const USER = "operator";
const PASSWORD = "s3cret-Pass";

function get(url, headers = {}) {
    return new Promise((resolve) => {
        const req = http.get(url, { headers }, (res) => {
            let body = "";
            res.on("data", (d) => (body += d));
            res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
        });
        req.on("error", () => resolve(null));
        req.setTimeout(10000, () => req.destroy());
    });
}

const auth = (user, pass) => ({ Authorization: "Basic " + Buffer.from(`${user}:${pass}`).toString("base64") });

// The station's rows as the administration page shows them: address (the edit field) and status.
async function rows(page) {
    return page.$$eval("input[name=edit]", (inputs) =>
        inputs.map((i) => {
            const tr = i.closest("tr");
            return { address: i.value, status: tr.cells[0].textContent, text: tr.textContent, html: tr.innerHTML };
        }),
    );
}

test("administration and player in a browser", async (t) => {
    const sim = await startStreamSim(
        "shoutcast name=\"Loopback FM\" listeners=3 max=50\n" +
            "shoutcast name=Second listeners=1 max=10\n" +
            "shoutcast name=Third listeners=2 max=10\n",
    );
    // A new station directory, set up as an operator would: with zarnik config.
    const top = tempDir("zarnik-browser-station-");
    const dir = path.join(top, "station");
    const port = await freePort();
    for (const [key, value] of [
        ["WebAdminPort", String(port)],
        ["WebAdminUser", USER],
        ["WebAdminPass", PASSWORD],
        ["TouchInterval", "5"],
    ]) {
        const set = await run(ZARNIK, ["--dir", dir, "config", key, value]);
        assert.equal(set.code, 0, set.out);
    }

    const station = new Child(ZARNIK, ["--dir", dir, "--headless"]);
    const browser = await launchBrowser();
    t.after(async () => {
        await browser.close();
        await station.stop();
        await sim.stop();
        fs.rmSync(top, { recursive: true, force: true });
    });
    const base = `http://127.0.0.1:${port}`;
    await waitFor(() => get(`${base}/about.html`), 30000, "the web service");

    const context = await browser.newContext({ httpCredentials: { username: USER, password: PASSWORD } });
    const page = await context.newPage();

    await t.test("without credentials the page asks for them", async () => {
        const r = await get(`${base}/admin.cgi`);
        assert.equal(r.status, 401);
        assert.match(r.headers["www-authenticate"], /Basic realm="Zarnik v1.1.1"/);
    });

    await t.test("log in, add servers with the form, edit one, make it default, delete it", async () => {
        await page.goto(`${base}/admin.cgi`);
        assert.equal(await page.title(), "Admin - Zarnik");
        assert.match(await page.locator("body").textContent(), /Not Logging/);
        assert.deepEqual(await rows(page), []);

        for (const i of [0, 1]) {
            await page.fill("input[name=add]", sim.address(i));
            await Promise.all([page.waitForURL(`${base}/admin.cgi`), page.click("input[value=Add]")]);
        }
        assert.deepEqual((await rows(page)).map((r) => r.address), [sim.address(0), sim.address(1)]);

        // Edit row 1 to the third simulated server.
        const edit = page.locator("input[name=edit]").nth(1);
        await edit.fill(sim.address(2));
        await Promise.all([
            page.waitForURL(`${base}/admin.cgi`),
            page.locator("input[name=cmd][value=Edit]").nth(1).click(),
        ]);
        assert.deepEqual((await rows(page)).map((r) => r.address), [sim.address(0), sim.address(2)]);

        // Make row 1 the default: its box becomes the ticked one.
        await Promise.all([page.waitForURL(`${base}/admin.cgi`), page.click("a[href='/admin.cgi?cmd=Default&sel=1']")]);
        let r = await rows(page);
        assert.match(r[1].html, /checkbox_check\.gif/);
        assert.doesNotMatch(r[0].html, /checkbox_check\.gif/);

        // Delete row 1 again.
        await Promise.all([page.waitForURL(`${base}/admin.cgi`), page.click("a[href='/admin.cgi?cmd=Delete&sel=1']")]);
        r = await rows(page);
        assert.deepEqual(r.map((x) => x.address), [sim.address(0)]);
        assert.match(r[0].html, /checkbox_check\.gif/);
    });

    await t.test("a refused add or edit says why on the page it comes back to", async () => {
        await page.goto(`${base}/admin.cgi`);
        const before = (await rows(page)).map((r) => r.address);
        const cases = [
            [sim.address(0), "The server entered already exists in the list"],
            ["radio host:8000", "The server address must not hold blanks, line breaks or other control characters"],
        ];
        for (const [address, why] of cases) {
            await page.fill("input[name=add]", address);
            await Promise.all([page.waitForURL(/\/admin\.cgi\?refused=\d+$/), page.click("input[value=Add]")]);
            assert.equal(await page.locator(".refusal").textContent(), `Not changed: ${why}`);
        }
        // An edit to the address of the row itself is a listed address too.
        await page.locator("input[name=edit]").nth(0).fill(`http://${sim.address(0)}/`);
        await Promise.all([
            page.waitForURL(/\/admin\.cgi\?refused=\d+$/),
            page.locator("input[name=cmd][value=Edit]").nth(0).click(),
        ]);
        assert.equal(await page.locator(".refusal").textContent(), `Not changed: ${cases[0][1]}`);
        await page.screenshot({ path: artefact("admin-refused.png"), fullPage: true });
        assert.deepEqual((await rows(page)).map((r) => r.address), before);
        // The next visit to the page no longer says it.
        await page.goto(`${base}/admin.cgi`);
        assert.equal(await page.locator(".refusal").count(), 0);
    });

    await t.test("a setting is changed on the page, and a refused value says why as config does", async () => {
        const setting = (key) => page.locator(`form:has(input[name=setting][value=${key}])`);
        const set = async (key, value) => {
            await page.goto(`${base}/admin.cgi`);
            await setting(key).locator("input[name=value]").fill(value);
            await Promise.all([page.waitForNavigation(), setting(key).locator("input[type=submit]").click()]);
        };
        for (const [key, value] of [
            ["TouchInterval", "0"],
            ["AlertAfterChecks", "1001"],
            ["AlertWebhookUrl", "ftp://chat.example/hook"],
        ]) {
            const config = await run(ZARNIK, ["--dir", dir, "config", key, value]);
            assert.equal(config.code, 2, config.out);
            const why = /^zarnik: (.*) Nothing was changed\.$/m.exec(config.out)[1];
            await set(key, value);
            assert.equal(await page.locator(".refusal").textContent(), `Not changed: ${why}`);
        }
        await page.screenshot({ path: artefact("admin-setting-refused.png"), fullPage: true });
        // A key the page does not offer, asked for by hand, is refused by number.
        await page.goto(`${base}/admin.cgi?setting=WebAdminPort&value=1`);
        assert.match(page.url(), /\/admin\.cgi\?refused=\d+$/);
        assert.match(await page.locator(".refusal").textContent(), /not changed from the web page/);

        await set("TouchInterval", "6");
        assert.equal(page.url(), `${base}/admin.cgi`);
        assert.equal(await page.locator(".refusal").count(), 0);
        assert.equal(await setting("TouchInterval").locator("input[name=value]").inputValue(), "6");
        const shown = await run(ZARNIK, ["--dir", dir, "config", "TouchInterval"]);
        assert.equal(shown.out.trim(), "6");
        // The web password is nowhere on the page.
        assert.doesNotMatch(await page.content(), new RegExp(PASSWORD));
    });

    await t.test("start logging, see the server online, view the log, stop logging", async () => {
        await Promise.all([page.waitForURL(`${base}/admin.cgi`), page.click("text=Start Logging")]);
        await waitFor(async () => {
            await page.goto(`${base}/admin.cgi`);
            const r = await rows(page);
            return r.length === 1 && r[0].status === "Online" && (await page.locator("text=View Current Log").count()) === 1;
        }, 60000, "the server online and today's log");
        const text = await page.locator("body").textContent();
        assert.match(text, /Logging \[Stop Logging\]/);
        assert.match((await rows(page))[0].text, /Loopback FM/);
        await page.screenshot({ path: artefact("admin.png"), fullPage: true });

        await page.click("text=View Current Log");
        const log = await page.locator("pre").textContent();
        assert.match(log, /listeners/);
        assert.doesNotMatch(log, /this log file/);
        await page.screenshot({ path: artefact("admin-log.png"), fullPage: true });

        await page.goto(`${base}/admin.cgi`);
        await Promise.all([page.waitForURL(`${base}/admin.cgi`), page.click("text=Stop Logging")]);
        assert.match(await page.locator("body").textContent(), /Not Logging \[Start Logging\]/);
        // Logging back on for the player below: the listen playlist offers servers online.
        await Promise.all([page.waitForURL(`${base}/admin.cgi`), page.click("text=Start Logging")]);
    });

    await t.test("another site's page cannot delete through the operator's browser", async () => {
        // A page on another port of this machine: the browser calls it the same site but not
        // the same origin, and sends the operator's credentials along. It sends the browser to
        // the delete link, as a link or a script on any web page could.
        const evil = http.createServer((req, res) => {
            res.writeHead(200, { "Content-Type": "text/html" });
            res.end(`<html><body><script>location.href = "${base}/admin.cgi?cmd=Delete&sel=0";</script></body></html>`);
        });
        await new Promise((resolve) => evil.listen(0, "127.0.0.1", resolve));
        t.after(() => evil.close());
        const other = await context.newPage();
        const refused = other.waitForResponse((res) => res.url().includes("cmd=Delete"));
        await other.goto(`http://127.0.0.1:${evil.address().port}/`);
        assert.equal((await refused).status(), 403);
        await other.waitForLoadState();
        assert.match(await other.locator("body").textContent(), /another web site and was refused/);
        await other.screenshot({ path: artefact("admin-cross-site.png"), fullPage: true });
        await other.close();
        await page.goto(`${base}/admin.cgi`);
        assert.deepEqual((await rows(page)).map((x) => x.address), [sim.address(0)]);
    });

    await t.test("the player page plays the listen playlist's stream", async () => {
        const player = await context.newPage();
        await player.goto(`${base}/lumora/`);
        assert.equal(await player.title(), "Powered by LumoraAudio - Zarnik");
        await waitFor(async () => (await player.locator(".lumora-status").textContent()) === "Playing", 60000, "Playing");
        assert.equal(await player.locator(".lumora-title").textContent(), "Loopback FM");
        const t0 = await player.evaluate(() => document.querySelector("audio").currentTime);
        await waitFor(() => player.evaluate((x) => document.querySelector("audio").currentTime > x + 1, t0), 30000, "currentTime to advance");
        await player.screenshot({ path: artefact("player.png"), fullPage: true });
        await player.close();
    });
});
