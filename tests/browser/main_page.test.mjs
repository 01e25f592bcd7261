// A show run from the Main page in Chromium: tavrin run --console reads a
// Y4M stream the test writes and writes one the test reads back, so every
// click is checked on the frames that come out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import {
  addTitles, changedBox, feedY4m, launchChromium, readPixelsInPages, readY4m, registeredFolder, screenshots, startConsole, stopConsole, tavrin,
  until, writeSolidPng,
} from "./helpers.mjs";

const W = 320, H = 240, RATE = 30, BACKGROUND = 180;
// The two titles, and the colours they come out as (BT.601, limited range).
const TITLES = [
  { file: "a-red.png", width: 64, height: 48, rgb: [255, 0, 0], is: (u, v) => u < 100 && v > 220 },
  { file: "b-blue.png", width: 48, height: 32, rgb: [0, 0, 255], is: (u, v) => u > 220 && v < 130 },
];

// Where the title is in a frame: the box of pixels that are not the
// background, and which title's colour lies at its centre.
function look(f) {
  const box = changedBox(f, BACKGROUND);
  if (!box) return { state: "none" };
  const cx = box.x + ((box.width - 1) >> 1), cy = box.y + ((box.height - 1) >> 1);
  const c = (cy >> 1) * (f.width >> 1) + (cx >> 1);
  const u = f.u[c], v = f.v[c];
  const which = TITLES.findIndex((t) => t.is(u, v));
  const full = which >= 0 && Math.abs(f.y[cy * f.width + cx] - BACKGROUND) > 60;
  return { state: which >= 0 && full ? `title ${which}` : "mixed", box };
}

// The states the output went through, each run of equal states once, blends left out.
function runs(frames) {
  const out = [];
  for (const f of frames) {
    if (f.state !== "mixed" && out[out.length - 1] !== f.state) out.push(f.state);
  }
  return out;
}

test("a show from the Main page: titles added, faded, moved, centred, cleared; the session saved and reopened", async (t) => {
  const { dir, env } = registeredFolder({ ownInstall: true });
  TITLES.forEach((ti) => writeSolidPng(join(dir, ti.file), ti.width, ti.height, ti.rgb));

  const frames = [];
  let feed = null;
  const { child, url, stderr, exit } = await startConsole(
    // The titles and sessions live in the test's folder, which the file
    // chooser may show only when the show allows it.
    env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe", "--session-dir", dir], ["pipe", "pipe", "pipe"], (c) => {
      feed = feedY4m(c.stdin, W, H, RATE, BACKGROUND);
      readY4m(c.stdout, (i, f) => frames.push(Object.assign(look(f), { at: performance.now() })));
    });
  const last = () => frames[frames.length - 1] || { state: "none" };
  const outputShows = (what, test) => until(() => `the output shows ${what}; it shows ${JSON.stringify(last())}`,
    () => (frames.length && test(last()) ? last() : null));

  const browser = await launchChromium();
  let shot = 0;
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await readPixelsInPages(context);
    const page = await context.newPage();
    await page.goto(url);
    const main = page.locator("[data-window]").first();
    const control = (id) => main.locator(`[data-id="${id}"]`);
    const list = control(1033);
    const xEdit = control(1005), yEdit = control(1006);
    const screenshot = (name) => page.screenshot({ path: join(screenshots, `main-${String(++shot).padStart(2, "0")}-${name}.png`) });
    const offsets = async () => [Number(await xEdit.inputValue()), Number(await yEdit.inputValue())];
    // Where a title at these offsets lies from the bottom-right corner, the default.
    const placed = (ti, [x, y]) => ({ x: W - x - ti.width, y: H - y - ti.height, width: ti.width, height: ti.height });
    const click = async (id) => {
      const before = frames.length;
      await control(id).click();
      return before;
    };
    await list.waitFor();
    await until("the video size on the page", async () => (await control(1010).textContent()) === String(W));
    await screenshot("start");

    await t.test("Add takes two titles at once from the file chooser", async () => {
      const typed = await addTitles(page, dir, TITLES.map((ti) => ti.file));
      assert.equal(typed, TITLES.map((ti) => `"${ti.file}"`).join(" "));
      await until("two titles in the list", async () => (await list.locator("option").count()) === 2);
      const items = await list.locator("option").allTextContents();
      TITLES.forEach((ti, i) => assert.ok(items[i].includes(ti.file), `${items[i]} is not ${ti.file}`));
      await control(1026).fill("0.3");
      await control(1027).fill("0.3");
      await screenshot("added");
    });

    await t.test("Fade In puts the first title on air, and nothing was on air before", async () => {
      await list.selectOption({ index: 0 });
      await until("the first title's size", async () => (await control(1008).textContent()) === String(TITLES[0].width));
      const clicked = await click(1030);
      const on = await outputShows("the first title", (f) => f.state === "title 0");
      assert.ok(frames.slice(0, clicked).every((f) => f.state === "none"), "a title was on air before Fade In");
      assert.deepEqual(on.box, placed(TITLES[0], await offsets()));
      await screenshot("on-air");
    });

    await t.test("dragging the title in the preview changes X and Y and moves it in the output", async () => {
      const before = await offsets();
      // The title's red in the preview's picture, found by the page itself.
      const red = await until("the preview's picture", () => page.evaluate(() => {
        const img = document.querySelector('[data-id="1040"] img');
        const d = window.pixelsOf(img);
        if (!d) return null;
        const w = img.naturalWidth, h = img.naturalHeight;
        let n = 0, sx = 0, sy = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i] > 200 && d[i + 1] < 60 && d[i + 2] < 60) {
            n++;
            sx += (i / 4) % w;
            sy += Math.floor(i / 4 / w);
          }
        }
        const r = img.getBoundingClientRect();
        return n ? { x: r.left + (sx / n) * r.width / w, y: r.top + (sy / n) * r.height / h } : null;
      }));
      await page.mouse.move(red.x, red.y);
      await page.mouse.down();
      await page.mouse.move(red.x - 20, red.y - 15, { steps: 5 });
      // The outline as the desktop draws it over the picture: the edge
      // inverted, the inside inverted after an XOR with 0x808080.
      const outline = await until("the outline", () => page.evaluate(() => {
        const frame = document.querySelector('[data-id="1040"]');
        const mark = frame.querySelector("canvas");
        const img = frame.querySelector("img");
        if (mark.hidden || !mark.width || mark.dataset.over !== img.currentSrc) return null;
        const m = mark.getContext("2d").getImageData(0, 0, mark.width, mark.height).data;
        const under = window.pixelsOf(img, mark.width, mark.height);
        if (!under) return null;
        const first = m.findIndex((v, i) => i % 4 === 3 && v === 255) - 3;
        if (first < 0) return null;
        const inner = first + (2 * mark.width + 2) * 4;
        return { edge: [m[first], under[first]], inside: [m[inner], under[inner]] };
      }));
      try {
        assert.equal(outline.edge[0], ~outline.edge[1] & 255, "the outline's edge inverts the picture");
        assert.equal(outline.inside[0], ~(0x80 ^ outline.inside[1]) & 255, "the outline's inside is the tinted picture");
        await screenshot("dragging");
      } finally {
        // A button left down would hold every later step of the show.
        await page.mouse.up();
      }
      const after = await until("X and Y to change", async () => {
        const o = await offsets();
        return o[0] !== before[0] && o[1] !== before[1] ? o : null;
      });
      assert.ok(after[0] > before[0] && after[1] > before[1], `dragged up and left: ${before} to ${after}`);
      // The title on air was placed when it was put on; Fade In again puts it where the page now says.
      await screenshot("dragged");
      await click(1030);
      await outputShows(`the title at ${after}`, (f) => JSON.stringify(f.box) === JSON.stringify(placed(TITLES[0], after)));
    });

    await t.test("Ctrl+G centres the title", async () => {
      await list.focus();
      await page.keyboard.press("Control+g");
      const centre = [(W - TITLES[0].width) / 2, (H - TITLES[0].height) / 2];
      await until("X and Y at the centre", async () => JSON.stringify(await offsets()) === JSON.stringify(centre));
      await click(1030);
      await outputShows("the title centred", (f) => JSON.stringify(f.box) === JSON.stringify(placed(TITLES[0], centre)));
      await screenshot("centred");
    });

    await t.test("Tab moves forward on the Main page, with Shift too", async () => {
      const focused = () => page.evaluate(() => document.activeElement?.closest("[data-id]")?.dataset.id);
      await xEdit.focus();
      await page.keyboard.press("Tab");
      await until("Y to have the focus", async () => (await focused()) === "1006");
      await page.keyboard.press("Shift+Tab");
      await until("Fade In to have the focus", async () => (await focused()) === "1030");
    });

    await t.test("choosing the second title and Fade In cross-fades, Fade Out takes it off", async () => {
      await list.selectOption({ index: 1 });
      await click(1030);
      await outputShows("the second title", (f) => f.state === "title 1");
      await screenshot("cross-faded");
      await click(1031);
      await outputShows("no title", (f) => f.state === "none");
      await screenshot("faded-out");
    });

    await t.test("Clear takes the title off at once", async () => {
      await click(1030);
      await outputShows("the second title", (f) => f.state === "title 1");
      const cleared = await click(1043);
      await outputShows("no title", (f) => f.state === "none");
      // No fade: from full title to nothing, with no blend between.
      const after = frames.slice(cleared).map((f) => f.state);
      assert.ok(!after.includes("mixed"), `blends after Clear: ${after.join(" ")}`);
      assert.deepEqual(runs(frames), ["none", "title 0", "title 1", "none", "title 1", "none"]);
      await screenshot("cleared");
    });

    await t.test("Save, New and Open Recent bring the same list back", async () => {
      const items = await list.locator("option").allTextContents();
      await control(1047).click();  // no file yet, so it asks for one
      const chooser = page.locator(".layer").last();
      await chooser.getByLabel("File name").fill(join(dir, "show.qxs"));
      await chooser.getByRole("button", { name: "Save" }).click();
      await screenshot("saving");
      await chooser.getByRole("alertdialog").getByRole("button", { name: "Yes" }).click();  // create it
      await until("the session's name on the page", async () => (await main.textContent()).includes("Session - show"));
      await screenshot("saved");
      await control(1044).click();
      const ask = page.locator(".layer").last();  // New always asks
      await ask.getByText("Save Current Session?").waitFor();
      await screenshot("new-asks");
      await ask.getByRole("button", { name: "No" }).click();
      await until("an empty list", async () => (await list.locator("option").count()) === 0);
      await screenshot("new");
      await control(1050).click();
      const recent = page.locator("[data-window]").filter({ hasText: "Recent Sessions" }).last();
      await recent.getByRole("button", { name: "Open" }).click();
      await until("the saved list", async () => (await list.locator("option").count()) === items.length);
      assert.deepEqual(await list.locator("option").allTextContents(), items);
      await screenshot("reopened");
    });
  } finally {
    // Interrupted while frames still come, as an operator ends a show.
    await stopConsole({ browser, child, exit, dir, stderr }, assert);
    feed.stop();
  }
});

test("a session given on the command line is the one shown; Pick keeps its custom colours", async (t) => {
  const { dir, env } = registeredFolder({ ownInstall: true });
  writeSolidPng(join(dir, "logo.png"), 32, 32, [0, 128, 0]);
  const session = join(dir, "mask.qxs");
  execFileSync(tavrin, ["session", "new", session, "--title", join(dir, "logo.png"), "--render", "1016"], { env });
  const { child, url, stderr, exit } = await startConsole(env, ["--session", session, "--frames", "18000", "--output", "-"]);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(url);
    const main = page.locator("[data-window]").first();
    const control = (id) => main.locator(`[data-id="${id}"]`);

    await t.test("the session's name and titles are on the page, and Pick is offered", async () => {
      await until("the session's name", async () => (await main.textContent()).includes("Session - mask.qxs"));
      assert.deepEqual(await control(1033).locator("option").allTextContents(), ["logo.png"]);
      await until("Pick enabled", () => control(1021).isEnabled());
    });

    await t.test("tooltips give the shortcuts, with Alt+Shift where the browser keeps Ctrl", async () => {
      for (const [id, tip] of [
        [1030, "Apply Title with IN Fade Duration (Ctrl+I)"],
        [1000, "Add a Title to the Session (Ctrl+W; here Alt+Shift+W)"],
        [1044, "New Session (Ctrl+N; here Alt+Shift+N)"],
        [1005, "Horizontal Offset from Selected Corner"],
      ]) {
        assert.equal(await control(id).getAttribute("title"), tip);
      }
      await control(1005).focus();
      await page.keyboard.press("Alt+Shift+W");
      const chooser = page.locator(".layer").last();
      await chooser.getByRole("button", { name: "Cancel" }).click();
      await chooser.waitFor({ state: "detached" });
    });

    await t.test("a slow first folder listing does not undo the folder typed meanwhile", async () => {
      let first = true;
      await page.route("**/files?*", async (route) => {
        if (first) {
          first = false;
          await new Promise((r) => setTimeout(r, 1500));
        }
        await route.continue();
      });
      try {
        await control(1000).click();
        const chooser = page.locator(".layer").last();
        await chooser.getByLabel("Look in").fill(dir);
        await new Promise((r) => setTimeout(r, 2000));  // the first listing answers while the folder is typed
        assert.equal(await chooser.getByLabel("Look in").inputValue(), dir);
        await chooser.getByLabel("Look in").press("Enter");
        await until("the typed folder's files", async () =>
          (await chooser.getByLabel("Folders and files").locator("option").allTextContents())
            .some((n) => n.startsWith("logo.png")));
        await chooser.getByRole("button", { name: "Cancel" }).click();
        await chooser.waitFor({ state: "detached" });
      } finally {
        await page.unroute("**/files?*");
      }
    });

    await t.test("a custom colour added in one pick is there at the next", async () => {
      await control(1021).click();
      let dialog = page.locator(".layer").last();
      await dialog.getByLabel("Hex").fill("#00ff00");
      await dialog.getByRole("button", { name: "Add to Custom Colors" }).click();
      await dialog.getByLabel("Custom color 1: #00ff00").waitFor();
      await page.screenshot({ path: join(screenshots, "main-20-colour.png") });
      await dialog.getByRole("button", { name: "OK" }).click();
      await dialog.waitFor({ state: "detached" });
      await control(1021).click();
      dialog = page.locator(".layer").last();
      await dialog.getByLabel("Custom color 1: #00ff00").waitFor();
      assert.equal(await dialog.getByLabel("Hex").inputValue(), "#00ff00");  // the mask colour picked
      await dialog.getByRole("button", { name: "Cancel" }).click();
    });
  } finally {
    await stopConsole({ browser, child, exit, dir, stderr }, assert);
  }
});
