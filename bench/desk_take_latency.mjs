// From TAKE on the desk (the Space key) to the first output frame that
// carries the title, at 1080p30: tavrin run --console reads a 1080p Y4M
// stream at real time and writes one that this script reads back, watching
// the pixel at the title's centre. Each trial takes the title off through
// the API, waits a little, cues the title with 1 and presses Space, and
// counts the frames that came out after the key without the title.
// usage: node bench/desk_take_latency.mjs [build-dir] [trials]   (after scripts/install-deps.sh)
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] || "build");
const trials = Number(process.argv[3] || 20);
process.env.TAVRIN = join(build, "bin", "tavrin");
const { feedY4m, launchChromium, readY4m, registeredFolder, startConsole, until, writeSolidPng } =
  await import("../tests/browser/helpers.mjs");

const W = 1920, H = 1080, RATE = 30, BACKGROUND = 180;
const TITLE = { width: 64, height: 48 };
// The default corner is the bottom right, at offsets 0, 0.
const centre = (H - TITLE.height / 2) * W + (W - TITLE.width / 2);

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  return { median: s[Math.floor((s.length - 1) / 2)], max: s[s.length - 1] };
}

const { dir, env } = registeredFolder({ ownInstall: true });
writeSolidPng(join(dir, "title.png"), TITLE.width, TITLE.height, [255, 0, 0]);
execFileSync(process.env.TAVRIN, ["session", "new", join(dir, "show.qxs"), "--title", join(dir, "title.png"),
  "--fade-in", "0", "--fade-out", "0"], { env });
const frames = [];  // [arrival ms, title seen]
let feed = null;
const run = await startConsole(
  env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe", "--session", join(dir, "show.qxs")],
  ["pipe", "pipe", "pipe"], (c) => {
    feed = feedY4m(c.stdin, W, H, RATE, BACKGROUND);
    readY4m(c.stdout, (i, f) => frames.push([performance.now(), Math.abs(f.y[centre] - BACKGROUND) > 2]));
  });
const deskUrl = (await until("the desk's address", () => /desk at (http:\/\/\S+)/.exec(run.stderr())))[1];
const base = deskUrl.slice(0, deskUrl.indexOf("/desk"));
const token = new URL(deskUrl).hash.replace("#token=", "");
const remove = () => fetch(`${base}/api/v1/remove`, {
  method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: "{}",
});
const browser = await launchChromium();
const frameCounts = [], millis = [];
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 720 } })).newPage();
  await page.goto(deskUrl);
  await page.locator("#connection", { hasText: "Connected" }).waitFor();
  await page.getByRole("button", { name: "TAKE", exact: true }).waitFor();
  const titleSeen = (from) => frames.slice(from).findIndex((f) => f[1]);
  for (let t = 0; t < trials; t++) {
    await remove();
    const cleared = frames.length;
    await until("the title gone", () => frames.length > cleared + 3 && !frames[frames.length - 1][1]);
    await page.keyboard.press("1");
    await new Promise((r) => setTimeout(r, 100 + Math.random() * 200));
    const before = frames.length;
    const at = performance.now();
    await page.keyboard.press("Space");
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
  run.child.kill("SIGINT");
  await run.exit;
  rmSync(dir, { recursive: true, force: true });
}
const f = stats(frameCounts), ms = stats(millis);
console.log(`1080p${RATE}, ${trials} takes from the desk: frames out after the key before the title: ` +
  `median ${f.median}, worst ${f.max}; key to that frame: median ${ms.median.toFixed(1)} ms, worst ${ms.max.toFixed(1)} ms`);
