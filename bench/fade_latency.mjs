// From a Fade In click in the console to the first output frame that
// carries the title, at 30 and 60 frames per second: tavrin run --console
// reads a 720p Y4M stream at real time and writes one that this script reads
// back, watching the pixel at the title's centre. Each trial clears the
// title, waits a little, clicks Fade In in Chromium and counts the frames
// that came out after the click without the title.
// usage: node bench/fade_latency.mjs [build-dir] [trials]   (after scripts/install-deps.sh)
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] || "build");
const trials = Number(process.argv[3] || 20);
process.env.TAVRIN = join(build, "bin", "tavrin");
const { feedY4m, launchChromium, readY4m, registeredFolder, startConsole, until, writeSolidPng } =
  await import("../tests/browser/helpers.mjs");

const W = 1280, H = 720, BACKGROUND = 180;
const TITLE = { width: 64, height: 48 };
// The default corner is the bottom right, at offsets 0, 0.
const centre = (H - TITLE.height / 2) * W + (W - TITLE.width / 2);

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
}

async function measure(rate) {
  const { dir, env } = registeredFolder({ ownInstall: true });
  writeSolidPng(join(dir, "title.png"), TITLE.width, TITLE.height, [255, 0, 0]);
  execFileSync(process.env.TAVRIN, ["session", "new", join(dir, "show.qxs"), "--title", join(dir, "title.png")], { env });
  const frames = [];  // [arrival ms, title seen]
  let feed = null;
  const { child, url, exit } = await startConsole(
    env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe", "--session", join(dir, "show.qxs")],
    ["pipe", "pipe", "pipe"], (c) => {
      feed = feedY4m(c.stdin, W, H, rate, BACKGROUND);
      readY4m(c.stdout, (i, f) => frames.push([performance.now(), Math.abs(f.y[centre] - BACKGROUND) > 2]));
    });
  const browser = await launchChromium();
  const frameCounts = [], millis = [];
  try {
    const page = await browser.newPage();
    await page.goto(url);
    const main = page.locator("[data-window]").first();
    await main.locator('[data-id="1033"] option').first().waitFor({ state: "attached" });
    await main.locator('[data-id="1033"]').selectOption({ index: 0 });
    const click = (id) => page.evaluate((i) => document.querySelector(`[data-window] [data-id="${i}"]`).click(), id);
    const titleSeen = (from) => frames.slice(from).findIndex((f) => f[1]);
    for (let t = 0; t < trials; t++) {
      await click(1043);  // Clear
      const cleared = frames.length;
      await until("the title gone", () => frames.length > cleared + 3 && !frames[frames.length - 1][1]);
      await new Promise((r) => setTimeout(r, 100 + Math.random() * 200));
      const before = frames.length;
      const at = performance.now();
      await click(1030);  // Fade In
      const seen = await until("the title on air", () => {
        const i = titleSeen(before);
        return i >= 0 ? i + 1 : 0;
      });
      frameCounts.push(seen - 1);
      millis.push(frames[before + seen - 1][0] - at);
    }
  } finally {
    await browser.close();
    feed.stop();
    child.kill("SIGINT");
    await exit;
    rmSync(dir, { recursive: true, force: true });
  }
  return { frames: stats(frameCounts), ms: stats(millis) };
}

for (const rate of [30, 60]) {
  const r = await measure(rate);
  console.log(`${rate} fps, ${trials} clicks: frames out after the click before the title: ` +
    `median ${r.frames.median}, p90 ${r.frames.p90}, max ${r.frames.max}; ` +
    `click to that frame: median ${r.ms.median.toFixed(1)} ms, p90 ${r.ms.p90.toFixed(1)} ms, max ${r.ms.max.toFixed(1)} ms`);
}
