// Click-to-update latency of the operator console on loopback: a check box
// on the Preferences page is clicked 1,000 times, and each time the page
// waits until the server's snapshot has turned it over. The check box only
// reports the click; what it shows comes back from the server.
// usage: node bench/console_latency.mjs [build-dir]   (after scripts/install-deps.sh)
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, chmodSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(join(resolve("tests/browser"), "package.json"));
const { chromium } = require("playwright-core");
const build = resolve(process.argv[2] || "build");
const tavrin = join(build, "bin", "tavrin");
const clicks = 1000;

const dir = mkdtempSync(join(tmpdir(), "vt-latency-"));
chmodSync(dir, 0o700);
const env = { ...process.env, VORDIC_REGISTRY: join(dir, "registry.db") };
execFileSync(tavrin, ["register"], { env, stdio: "ignore" });
const child = spawn(tavrin, ["run", "--console", "0", "--output", "-", "--quiet"], {
  env, stdio: ["ignore", "ignore", "pipe"],
});
const url = await new Promise((ok, fail) => {
  let err = "";
  child.stderr.on("data", (d) => {
    err += d;
    const m = /console at (http:\/\/\S+)/.exec(err);
    if (m) ok(m[1]);
  });
  child.on("exit", () => fail(new Error(err)));
});

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium", headless: true,
  args: process.getuid() === 0 ? ["--no-sandbox"] : [],
});
const page = await browser.newPage();
await page.goto(url);
await page.getByRole("tab", { name: "Preferences" }).click();
const box = page.getByRole("checkbox", { name: "Auto Center" });
await box.waitFor();

const times = await box.evaluate(async (input, n) => {
  // Polls without the 4 ms floor of timers.
  const channel = new MessageChannel();
  const tick = () => new Promise((r) => { channel.port1.onmessage = r; channel.port2.postMessage(0); });
  const out = [];
  for (let i = 0; i < n; ++i) {
    const was = input.checked;
    const t0 = performance.now();
    input.click();
    while (input.checked === was) {
      await tick();
      if (performance.now() - t0 > 5000) throw new Error(`click ${i} never came back`);
    }
    out.push(performance.now() - t0);
  }
  return out;
}, clicks);

await browser.close();
child.kill("SIGINT");
await new Promise((r) => child.on("exit", r));
rmSync(dir, { recursive: true, force: true });

times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
console.log(`clicks: ${times.length}`);
console.log(`median: ${at(0.5).toFixed(2)} ms   p90: ${at(0.9).toFixed(2)} ms   p99: ${at(0.99).toFixed(2)} ms   max: ${times[times.length - 1].toFixed(2)} ms`);
