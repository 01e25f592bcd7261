// The Preferences tab in Chromium: a corner and Scale chosen and applied
// move and scale the title in the Main page's preview and in the output
// that tavrin run --console writes; "Load Last Config." decides whether the
// next run starts with the session applied last.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  addTitles, changedBox, feedY4m, launchChromium, readPixelsInPages, readY4m, registeredFolder, screenshots,
  startConsole, stopConsole, until, writeSolidPng,
} from "./helpers.mjs";

const W = 320, H = 240, BACKGROUND = 180;
// Wider than the video: cropped at first, scaled to 320 x 60 once Scale is applied.
const TITLE = { file: "banner.png", width: 640, height: 120 };

// One run of tavrin run --console on a Y4M stream, with a browser page on it.
async function openConsole(env, browser, folder) {
  const frames = [];
  let feed = null;
  const run = await startConsole(env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe", "--session-dir", folder],
    ["pipe", "pipe", "pipe"], (c) => {
      feed = feedY4m(c.stdin, W, H, 30, BACKGROUND);
      readY4m(c.stdout, (i, f) => frames.push(changedBox(f, BACKGROUND)));
    });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await readPixelsInPages(context);
  const page = await context.newPage();
  await page.goto(run.url);
  const frame = page.locator("[data-window]").first();
  const tab = async (name) => {
    await page.getByRole("tab", { name }).click();
    await page.getByRole("tab", { name, selected: true }).waitFor();
  };
  const control = (id) => page.locator(`[data-window] [data-id="${id}"]`).first();
  const outputShows = (what, box) => until(
    () => `the output shows ${what}; it shows ${JSON.stringify(frames[frames.length - 1])}`,
    () => frames.length && JSON.stringify(frames[frames.length - 1]) === JSON.stringify(box));
  const stop = async () => {
    await context.close();
    feed.stop();
    run.child.kill("SIGINT");
    const { code } = await run.exit;
    assert.equal(code, 130, run.stderr());
  };
  await frame.locator('[data-id="1033"]').waitFor();
  return { page, tab, control, outputShows, stop };
}

// The box of the title's red in the Main page's preview, in preview pixels.
function previewRed(page) {
  return page.evaluate(() => {
    const img = document.querySelector('[data-id="1040"] img');
    const d = window.pixelsOf(img);
    if (!d) return null;
    let x0 = img.naturalWidth, y0 = img.naturalHeight, x1 = -1, y1 = -1;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] > 200 && d[i + 1] < 60 && d[i + 2] < 60) {
        const x = (i / 4) % img.naturalWidth, y = Math.floor(i / 4 / img.naturalWidth);
        x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
      }
    }
    return x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
  });
}

test("preferences applied move the title; Load Last Config. brings the session back or not", async (t) => {
  const { dir, env } = registeredFolder({ ownInstall: true });
  writeSolidPng(join(dir, TITLE.file), TITLE.width, TITLE.height, [255, 0, 0]);
  const browser = await launchChromium();
  try {
    await t.test("top left and Scale, applied, move and shrink the title in the preview and the output", async () => {
      const c = await openConsole(env, browser, dir);
      try {
        await addTitles(c.page, dir, [TITLE.file]);
        await c.control(1033).selectOption({ index: 0 });
        await c.control(1030).click();  // Fade In
        // Cropped from the bottom-right corner: its bottom right 320 x 120.
        await c.outputShows("the cropped title", { x: 0, y: 120, width: 320, height: 120 });
        assert.deepEqual(await until("the preview's title", () => previewRed(c.page)),
          { x: 0, y: 120, width: 320, height: 120 });

        await c.tab("Preferences");
        await c.control(1011).click();
        await c.control(1020).click();
        await c.page.screenshot({ path: join(screenshots, "preferences-1-chosen.png") });
        await c.page.getByRole("button", { name: "Apply" }).click();
        await c.tab("Main");
        const scaled = { x: 0, y: 0, width: 320, height: 60 };
        await until("the preview at the top left, scaled", async () =>
          JSON.stringify(await previewRed(c.page)) === JSON.stringify(scaled));
        // The title on air was placed when it went on; Fade In places it anew.
        await c.control(1030).click();
        await c.outputShows("the scaled title at the top left", scaled);
        await c.page.screenshot({ path: join(screenshots, "preferences-2-main.png") });
        // The Main page's Apply stores the session for the next run.
        await c.page.getByRole("button", { name: "Apply" }).click();
        await until("Apply done", async () => !(await c.page.getByRole("button", { name: "Apply" }).isEnabled()));
      } finally {
        await c.stop();
      }
    });

    await t.test("the next run opens the last session, with Load Last Config. checked", async () => {
      const c = await openConsole(env, browser, dir);
      try {
        assert.deepEqual(await c.control(1033).locator("option").allTextContents(), [TITLE.file]);
        await c.tab("Preferences");
        assert.equal(await c.control(1045).locator("input").isChecked(), true);
        assert.equal(await c.control(1011).locator("input").isChecked(), true);
        await c.page.screenshot({ path: join(screenshots, "preferences-3-restarted.png") });
        await c.control(1045).click();
        await c.page.getByRole("button", { name: "Apply" }).click();
        await c.tab("Main");
        await c.control(1025).click();  // Center: a change for the Main page to apply
        await c.page.getByRole("button", { name: "Apply" }).click();
        await until("Apply done", async () => !(await c.page.getByRole("button", { name: "Apply" }).isEnabled()));
      } finally {
        await c.stop();
      }
    });

    await t.test("with it unchecked, the next run starts with the default session", async () => {
      const c = await openConsole(env, browser, dir);
      try {
        assert.equal(await c.control(1033).locator("option").count(), 0);
        await c.tab("Preferences");
        assert.equal(await c.control(1045).locator("input").isChecked(), false);
        assert.equal(await c.control(1014).locator("input").isChecked(), true);
        await c.page.screenshot({ path: join(screenshots, "preferences-4-not-loaded.png") });
      } finally {
        await c.stop();
      }
    });
  } finally {
    await browser.close();
  }
});
