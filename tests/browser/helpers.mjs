// What the browser tests share: starting tavrin run --console, Chromium,
// small PNG titles and a Y4M stream in and out.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

export const tavrin = process.env.TAVRIN;
export const screenshots = process.env.VT_SCREENSHOTS || tmpdir();
export const site = process.env.VT_MAKER_SITE || "https://www.vordic.example";
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";

// A private folder with a registry that has the modules registered; with
// ownInstall, the install folder (where the startup store is written) is
// one inside it, so that nothing a test applies outlives it.
export function registeredFolder({ ownInstall = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "vt-console-"));
  chmodSync(dir, 0o700);
  const env = { ...process.env, VORDIC_REGISTRY: join(dir, "registry.db") };
  const args = ["register"];
  if (ownInstall) {
    mkdirSync(join(dir, "install"));
    args.push("--install-dir", join(dir, "install"));
  }
  execFileSync(tavrin, args, { env, stdio: "ignore" });
  mkdirSync(screenshots, { recursive: true });
  return { dir, env };
}

// Starts tavrin run --console with args and resolves with the process, the
// address it printed and its standard error so far; started(child) runs at
// once, before the address is printed, for a test that feeds the input.
export function startConsole(env, args, stdio = ["ignore", "ignore", "pipe"], started = () => {}) {
  const child = spawn(tavrin, ["run", "--console", "0", "--quiet", ...args], { env, stdio });
  started(child);
  let err = "";
  const exit = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no console address in 20 s:\n${err}`)), 20000);
    child.stderr.on("data", (d) => {
      err += d;
      const m = /console at (http:\/\/\S+)/.exec(err);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1], stderr: () => err, exit });
      }
    });
    child.on("exit", (code) => reject(new Error(`tavrin ended with ${code}:\n${err}`)));
  });
}

// Closes the browser, stops tavrin with Ctrl+C and removes the folder; the
// run must then end as an interrupted one does, with status 130.
export async function stopConsole({ browser, child, exit, dir, stderr }, assert) {
  await browser.close();
  child.kill("SIGINT");
  const { code } = await exit;
  rmSync(dir, { recursive: true, force: true });
  assert.equal(code, 130, stderr());
}

// Gives pages window.pixelsOf(img, width, height): the picture's RGBA bytes
// drawn at its own size into a canvas of that size (the picture's own size
// when none is given), or null while a new picture is still loading.
export function readPixelsInPages(context) {
  return context.addInitScript(() => {
    window.pixelsOf = (img, width = img.naturalWidth, height = img.naturalHeight) => {
      if (!img || !img.complete || !img.naturalWidth || !width || !height) return null;
      const c = document.createElement("canvas");
      c.width = width;
      c.height = height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, width, height).data;
    };
  });
}

export function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
}

// ------------------------------------------------------------------ PNG

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// An opaque RGB PNG of one colour.
export function writeSolidPng(path, width, height, [r, g, b]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per sample
  header[9] = 2;  // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows.set([r, g, b], y * (width * 3 + 1) + 1 + x * 3);
  }
  writeFileSync(path, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0)),
  ]));
}

// ------------------------------------------------------------------ Y4M

// A Y4M stream of one grey picture, written as fast as the reader takes it
// until stop() is called.
export function feedY4m(stream, width, height, rate, luma = 180) {
  const ySize = width * height;
  const frame = Buffer.alloc(6 + ySize * 3 / 2, 128);
  frame.write("FRAME\n", 0, "latin1");
  frame.fill(luma, 6, 6 + ySize);
  let stopped = false, held = false, draining = false;
  stream.on("error", () => {});  // tavrin may end first
  const pump = () => {
    draining = false;
    while (!stopped && !held) {
      if (!stream.write(frame)) {
        draining = true;
        return stream.once("drain", pump);
      }
    }
  };
  stream.write(`YUV4MPEG2 W${width} H${height} F${rate}:1 Ip A1:1 C420jpeg\n`);
  pump();
  // hold() stops the frames, so the show's time stands still (a fade stays
  // where it is however slow the machine); go() lets them run again.
  return {
    stop: () => { stopped = true; stream.end(); },
    hold: () => { held = true; },
    go: () => { held = false; if (!draining) pump(); },
  };
}

// Reads a Y4M stream and calls onFrame(index, { y, u, v }) for each frame,
// with the planes as views into the frame's bytes.
export function readY4m(stream, onFrame) {
  // Chunks are joined only once a whole frame is there: joining at every
  // chunk would copy a 1080p frame some fifty times over.
  let chunks = [];
  let have = 0;
  let info = null;
  let index = 0;
  const take = () => {
    const all = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, have);
    chunks = [all];
    return all;
  };
  stream.on("data", (d) => {
    chunks.push(d);
    have += d.length;
    for (;;) {
      if (!info) {
        const pending = take();
        const nl = pending.indexOf(10);
        if (nl < 0) return;
        const header = pending.subarray(0, nl).toString("latin1");
        const w = Number(/ W(\d+)/.exec(header)[1]);
        const h = Number(/ H(\d+)/.exec(header)[1]);
        info = { width: w, height: h, size: w * h * 3 / 2 };
        chunks = [pending.subarray(nl + 1)];
        have -= nl + 1;
      }
      // "FRAME" and its parameters, then the picture.
      if (have < 6 + info.size) return;
      const pending = take();
      const nl = pending.indexOf(10);
      if (nl < 0 || pending.length < nl + 1 + info.size) return;
      const body = Buffer.from(pending.subarray(nl + 1, nl + 1 + info.size));
      const ySize = info.width * info.height;
      chunks = [pending.subarray(nl + 1 + info.size)];
      have = chunks[0].length;
      onFrame(index++, {
        width: info.width, height: info.height,
        y: body.subarray(0, ySize), u: body.subarray(ySize, ySize * 5 / 4), v: body.subarray(ySize * 5 / 4),
      });
    }
  });
}

// The box of pixels whose luma differs from background by more than
// threshold, or null when there is none.
export function changedBox(f, background, threshold = 6) {
  let x0 = f.width, y0 = f.height, x1 = -1, y1 = -1;
  for (let y = 0; y < f.height; y++) {
    const row = y * f.width;
    for (let x = 0; x < f.width; x++) {
      if (Math.abs(f.y[row + x] - background) > threshold) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}

// Clicks Add on the Main page and chooses the named files of folder in the
// console's file chooser, all at once.
export async function addTitles(page, folder, names) {
  await page.locator('[data-window] [data-id="1000"]').first().click();
  const chooser = page.locator(".layer").last();
  await chooser.getByLabel("Look in").fill(folder);
  await chooser.getByLabel("Look in").press("Enter");
  const files = chooser.getByLabel("Folders and files");
  const shown = await until("the folder's files", async () => {
    const texts = await files.locator("option").allTextContents();
    return names.every((n) => texts.some((s) => s.startsWith(n))) ? texts : null;
  });
  await files.selectOption(names.map((n) => ({ index: shown.findIndex((s) => s.startsWith(n)) })));
  const typed = await chooser.getByLabel("File name").inputValue();
  await chooser.getByRole("button", { name: "Open" }).click();
  await chooser.waitFor({ state: "detached" });
  return typed;
}

// Polls until test() gives something, or fails after ms saying what was
// awaited (what may be a function, asked at the end).
export async function until(what, test, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting: ${typeof what === "function" ? what() : what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Runs axe-core (from the lock file) on what the page shows now and gives
// each rule broken as a readable line, the elements and the advice with it.
const axeSource = join(dirname(fileURLToPath(import.meta.url)), "node_modules", "axe-core", "axe.min.js");
export async function accessibilityFaults(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ content: readFileSync(axeSource, "utf8") });
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return violations.map((v) =>
    `${v.id} (${v.impact}): ${v.help} [${v.helpUrl}]\n` +
    v.nodes.map((n) => `    at ${n.target.join(" ")}: ${n.failureSummary.replace(/\n\s*/g, " ")}`).join("\n"));
}
