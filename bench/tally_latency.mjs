// How soon the operator hears of a take, and whether the tally ever runs
// ahead of the program: tavrin run --console reads a 1080p25 Y4M stream at
// real time and writes one that this script reads back, watching the pixel
// at the title's centre. Each of the takes clears the title, waits a little,
// clicks Fade In in Chromium and times, from the click, the status line's
// change (in the page) and the first output frame that carries the title.
// The program monitor's frame age is read from what the page fetches.
// usage: node bench/tally_latency.mjs [build-dir] [takes]   (after scripts/install-deps.sh)
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] || "build");
const takes = Number(process.argv[3] || 20);
process.env.TAVRIN = join(build, "bin", "tavrin");
const { feedY4m, launchChromium, readY4m, registeredFolder, startConsole, until, writeSolidPng } =
  await import("../tests/browser/helpers.mjs");

const W = 1920, H = 1080, RATE = 25, BACKGROUND = 180;
const TITLE = { width: 64, height: 48 };
const FRAME_MS = 1000 / RATE;
// The default corner is the bottom right, at offsets 0, 0.
const centre = (H - TITLE.height / 2) * W + (W - TITLE.width / 2);

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, worst ${s[s.length - 1].toFixed(1)} ms`;
}

const { dir, env } = registeredFolder({ ownInstall: true });
writeSolidPng(join(dir, "title.png"), TITLE.width, TITLE.height, [255, 0, 0]);
execFileSync(process.env.TAVRIN, ["session", "new", join(dir, "show.qxs"), "--title", join(dir, "title.png")], { env });
const frames = [];  // [arrival ms, title seen]
let feed = null;
const { child, url, exit } = await startConsole(
  env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe", "--realtime", "--session", join(dir, "show.qxs")],
  ["pipe", "pipe", "pipe"], (c) => {
    feed = feedY4m(c.stdin, W, H, RATE, BACKGROUND);
    readY4m(c.stdout, (i, f) => frames.push([performance.now(), Math.abs(f.y[centre] - BACKGROUND) > 2]));
  });
const browser = await launchChromium();
const toStatus = [], toOutput = [], ahead = [], ages = [], replaced = [];
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  // Every monitor frame the page fetches: its age from the server's header,
  // grown by the time the fetch took to finish.
  await page.addInitScript(() => {
    window.monitorFrames = [];
    const fetchOf = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const r = await fetchOf(input, init);
      if (String(input).includes("/monitor.jpg") && r.headers.has("X-Frame-Age-Ms")) {
        const headersAt = performance.now();
        await r.clone().blob();
        const at = performance.now();
        window.monitorFrames.push({ at, shownAge: Number(r.headers.get("X-Frame-Age-Ms")) + (at - headersAt) });
      }
      return r;
    };
  });
  await page.goto(url);
  const main = page.locator("[data-window]").first();
  await main.locator('[data-id="1033"] option').first().waitFor({ state: "attached" });
  await main.locator('[data-id="1033"]').selectOption({ index: 0 });
  const click = (id) => page.evaluate((i) => document.querySelector(`[data-window] [data-id="${i}"]`).click(), id);
  // Clicks and reports, in the page's clock, how long the status line took
  // to change after the click.
  const clickAndWatchStatus = () => page.evaluate(() => new Promise((done) => {
    const line = document.querySelector('[data-window] [data-id="1060"]');
    const before = line.textContent;
    const at = performance.now();
    const seen = new MutationObserver(() => {
      if (line.textContent === before) return;
      seen.disconnect();
      done(performance.now() - at);
    });
    seen.observe(line, { subtree: true, childList: true, characterData: true });
    document.querySelector('[data-window] [data-id="1030"]').click();
  }));
  const titleSeen = (from) => frames.slice(from).findIndex((f) => f[1]);
  for (let t = 0; t < takes; t++) {
    await click(1043);  // Clear
    const cleared = frames.length;
    await until("the title gone", () => frames.length > cleared + 3 && !frames[frames.length - 1][1]);
    await new Promise((r) => setTimeout(r, 100 + Math.random() * 200));
    const before = frames.length;
    const at = performance.now();
    const status = await clickAndWatchStatus();
    const seen = await until("the title on air", () => {
      const i = titleSeen(before);
      return i >= 0 ? i + 1 : 0;
    });
    const output = frames[before + seen - 1][0] - at;
    toStatus.push(status);
    toOutput.push(output);
    ahead.push(output - status);
  }
  // The monitor as the page shows it, for 10 s: each frame's age when it
  // appears (the server's age of the frame when sent, plus the fetch), and
  // how old it has grown when the next one replaces it.
  await page.evaluate(() => window.monitorFrames.splice(0));  // those of the takes' time
  await new Promise((r) => setTimeout(r, 10000));
  const shown = await page.evaluate(() => window.monitorFrames.splice(0));
  for (let i = 0; i < shown.length; i++) {
    ages.push(shown[i].shownAge);
    if (i + 1 < shown.length) replaced.push(shown[i].shownAge + (shown[i + 1].at - shown[i].at));
  }
} finally {
  await browser.close();
  feed.stop();
  child.kill("SIGINT");
  await exit;
  rmSync(dir, { recursive: true, force: true });
}
console.log(`1080p${RATE}, real-time pace, ${takes} takes:`);
console.log(`  click to status line change:      ${stats(toStatus)}`);
console.log(`  click to the title in the output: ${stats(toOutput)}`);
console.log(`  status ahead of the program by:   ${stats(ahead)} (one frame is ${FRAME_MS} ms; negative: behind)`);
console.log(ages.length ? `  monitor frame age when shown:     ${stats(ages)}` : "  monitor frame age: not reported");
if (replaced.length) console.log(`  monitor frame age when replaced:  ${stats(replaced)}`);
