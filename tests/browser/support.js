// Shared pieces of the browser tests: Debian's Chromium driven by playwright-core, child
// processes stopped when a test ends, free loopback ports, bounded waits.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const SOURCE_DIR = path.resolve(__dirname, "..", "..");
const BUILD_DIR = process.env.ZARNIK_BUILD_DIR || path.join(SOURCE_DIR, "build");
const ZARNIK = process.env.ZARNIK_BINARY || path.join(BUILD_DIR, "src", "app", "zarnik");
const STREAMSIM = process.env.STREAMSIM_BINARY || path.join(BUILD_DIR, "tools", "streamsim", "streamsim");
const ARTEFACTS = process.env.ZARNIK_ARTEFACTS || path.join(BUILD_DIR, "browser-artefacts");
const CHROMIUM = process.env.CHROMIUM_BINARY || "/usr/bin/chromium";

async function launchBrowser() {
    return chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [
            "--no-sandbox",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
            // The player starts the stream on its own, as it does after a listener's click.
            "--autoplay-policy=no-user-gesture-required",
        ],
    });
}

// Polls `pred` (may be async) until it gives a truthy value or `boundMs` passes.
async function waitFor(pred, boundMs = 30000, what = "condition") {
    const until = Date.now() + boundMs;
    for (;;) {
        const v = await pred();
        if (v) return v;
        if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

function freePort() {
    return new Promise((resolve, reject) => {
        const srv = net.createServer();
        srv.once("error", reject);
        srv.listen(0, "127.0.0.1", () => {
            const { port } = srv.address();
            srv.close(() => resolve(port));
        });
    });
}

function tempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A child process whose output is kept for failure messages; stop() ends it and waits.
class Child {
    constructor(file, args, options = {}) {
        this.out = "";
        this.proc = spawn(file, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
        this.exited = new Promise((resolve) => this.proc.once("exit", (code, sig) => resolve({ code, sig })));
        this.proc.stdout.on("data", (d) => (this.out += d));
        this.proc.stderr.on("data", (d) => (this.out += d));
    }
    async stop() {
        if (this.proc.exitCode === null && this.proc.signalCode === null) {
            this.proc.kill("SIGTERM");
            const timer = setTimeout(() => this.proc.kill("SIGKILL"), 15000);
            await this.exited;
            clearTimeout(timer);
        }
    }
}

// Runs a program to its end; resolves with {code, out}.
function run(file, args, options = {}) {
    return new Promise((resolve) => {
        const c = new Child(file, args, options);
        c.exited.then(({ code }) => resolve({ code, out: c.out }));
    });
}

// streamsim with a config text; resolves once every server listens.
async function startStreamSim(config) {
    const dir = tempDir("zarnik-browser-sim-");
    fs.writeFileSync(path.join(dir, "servers.conf"), config);
    const sim = new Child(STREAMSIM, ["--config", path.join(dir, "servers.conf")]);
    const line = await waitFor(() => /READY (\d+) (\d+)/.exec(sim.out), 60000, "streamsim READY");
    sim.basePort = Number(line[1]);
    sim.address = (i) => `127.0.0.1:${sim.basePort + i}`;
    return sim;
}

function artefact(name) {
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    return path.join(ARTEFACTS, name);
}

module.exports = {
    SOURCE_DIR,
    ZARNIK,
    STREAMSIM,
    Child,
    run,
    artefact,
    freePort,
    launchBrowser,
    startStreamSim,
    tempDir,
    waitFor,
};
