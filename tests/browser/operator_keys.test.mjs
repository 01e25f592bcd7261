// The console as an operator without a mouse, with a screen reader, on a
// small or zoomed screen or a large one: keys round the property frame,
// Escape, names and roles checked by axe-core, where the program monitor
// goes, the Color Mask swatch, and a drag that leaves the preview.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import {
  accessibilityFaults, launchChromium, readPixelsInPages, registeredFolder, screenshots, startConsole, stopConsole,
  tavrin, until, writeSolidPng,
} from "./helpers.mjs";

// The test pattern's size, and a title small enough to go anywhere in it.
const VIDEO = { width: 1280, height: 720 };
const LOGO = { file: "logo.png", width: 32, height: 32 };
const MASK = { argb: "0xff20c040", rgb: [0x20, 0xc0, 0x40] };

// A run on the test pattern showing a session of one title in colour-mask
// mode, whose folder the file chooser may show.
async function showRun(t) {
  const { dir, env } = registeredFolder({ ownInstall: true });
  writeSolidPng(join(dir, LOGO.file), LOGO.width, LOGO.height, [200, 30, 30]);
  const session = join(dir, "mask.qxs");
  execFileSync(tavrin, ["session", "new", session, "--title", join(dir, LOGO.file), "--render", "1016",
    "--mask", MASK.argb], { env });
  const run = await startConsole(env, ["--session", session, "--session-dir", dir, "--frames", "18000", "--output", "-"]);
  const browser = await launchChromium();
  return { dir, session, browser, ...run };
}

// What has the focus: a tab by its name, else the control's identifier.
function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a) return "";
    if (a.getAttribute("role") === "tab") return `tab ${a.textContent}`;
    const c = a.closest("[data-id]");
    return c ? c.dataset.id : a.tagName;
  });
}

// Gives the focus to the control with this identifier (to a check box's box).
function focusOn(page, id) {
  return page.evaluate((id) => {
    const c = document.querySelector(`[data-window] [data-id="${id}"]`);
    (c.matches("input, button, select") ? c : c.querySelector("input")).focus();
  }, id);
}

test("the property frame from the keyboard: pages turn, Tab goes round, Escape closes nothing", async (t) => {
  const run = await showRun(t);
  try {
    const page = await run.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(run.url);
    const control = (id) => page.locator(`[data-window] [data-id="${id}"]`).first();
    const toPage = async (name) => {
      await page.getByRole("tab", { name }).click();
      await page.getByRole("tab", { name, selected: true }).waitFor();
    };
    await control(1033).waitFor();

    await t.test("Ctrl+Tab and Ctrl+PageDown go on, Ctrl+Shift+Tab and Ctrl+PageUp back, round the ends", async () => {
      await control(1005).focus();
      for (const [keys, to] of [
        ["Control+Tab", "Preferences"], ["Control+PageDown", "About/Help"], ["Control+Tab", "Main"],
        ["Control+Shift+Tab", "About/Help"], ["Control+PageUp", "Preferences"], ["Control+PageUp", "Main"],
        ["Control+PageUp", "About/Help"], ["Control+PageDown", "Main"],
      ]) {
        await page.keyboard.press(keys);
        await page.getByRole("tab", { name: to, selected: true }).waitFor();
        // The page shown is the one the tab names.
        await until(`${to}'s page`, async () => (await page.locator('[role="tabpanel"] [data-window]').count()) === 1 &&
          (to !== "Main" || (await control(1033).count()) === 1));
      }
    });

    await t.test("Tab goes from the page's last control to OK, Cancel, the tabs and back into the page", async () => {
      for (const [name, first, last] of [["Preferences", "1011", "1045"], ["Main", "1033", "1029"], ["About/Help", "1046", "1055"]]) {
        await toPage(name);
        await focusOn(page, last);
        // Apply is not offered: nothing has changed.
        const round = ["1", "2", `tab ${name}`, first];
        for (const want of round) {
          await page.keyboard.press("Tab");
          let now = "";
          await until(() => `Tab to ${want} on ${name}; the focus is on ${now}`, async () => (now = await focused(page)) === want);
        }
        // And back: from the page's first control to the tabs, then the frame's buttons.
        for (const want of [`tab ${name}`, "2", "1"]) {
          await page.keyboard.press("Shift+Tab");
          await until(`Shift+Tab to ${want} on ${name}`, async () => (await focused(page)) === want);
        }
      }
    });

    await t.test("Escape on every page, and in the program's own dialog, closes nothing", async () => {
      for (const name of ["Main", "Preferences", "About/Help"]) {
        await toPage(name);
        await page.getByRole("tab", { name }).focus();
        await page.keyboard.press("Tab");
        await page.keyboard.press("Escape");
        // Keys are taken in order: the next page turning proves the frame is open.
        await page.keyboard.press("Control+Tab");
        await page.getByRole("tab", { name, selected: false }).waitFor();
        assert.equal(await page.getByText("The properties are closed.").count(), 0, `Escape on ${name} closed the frame`);
      }
    });
  } finally {
    await stopConsole(run, assert);
  }
});

test("every page and every dialog the console shows passes axe-core, with names for what lacked them", async (t) => {
  const run = await showRun(t);
  try {
    // axe-core goes in as a script of the test's own: the console's policy
    // lets no page script in that it did not serve itself.
    const context = await run.browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
    const page = await context.newPage();
    await page.goto(run.url);
    const control = (id) => page.locator(`[data-window] [data-id="${id}"]`).first();
    const toPage = async (name) => {
      await page.getByRole("tab", { name }).click();
      await page.getByRole("tab", { name, selected: true }).waitFor();
    };
    const noFaults = async (what) => {
      const faults = await accessibilityFaults(page);
      assert.equal(faults.length, 0, `${what}:\n${faults.join("\n")}`);
    };
    await until("the session's title", async () => (await control(1033).locator("option").count()) === 1);

    await t.test("the pages", async () => {
      for (const name of ["Main", "Preferences", "About/Help"]) {
        await toPage(name);
        await page.locator('[role="tabpanel"] [data-window] [data-id]').first().waitFor();
        await noFaults(`the ${name} page`);
        // The tab shown controls the panel, which holds the page and is named by the tab.
        const panel = await page.getByRole("tab", { name, selected: true }).getAttribute("aria-controls");
        assert.equal(await page.locator(`[id="${panel}"][role="tabpanel"]`).getAttribute("aria-labelledby"),
          await page.getByRole("tab", { name, selected: true }).getAttribute("id"));
        if (name === "Main") {
          await page.getByRole("img", { name: "Preview of the next take" }).waitFor();
          await page.getByRole("img", { name: "Mask colour" }).waitFor();
          assert.equal(await page.getByRole("img", { name: "Picture" }).count(), 0);
          assert.match(await page.getByRole("status").filter({ hasText: "Title" }).textContent(), /^Title /);
          // Each fade box named by the label beside it, not the one before both.
          assert.equal(await page.getByRole("textbox", { name: "In:" }).getAttribute("data-id"), "1026");
          assert.equal(await page.getByRole("textbox", { name: "Out:" }).getAttribute("data-id"), "1027");
        } else if (name === "Preferences") {
          const corners = page.getByRole("group", { name: "Corner of Origin" }).getByRole("radio");
          const names = await corners.evaluateAll((rs) => rs.map((r) => `${r.dataset.id} ${r.getAttribute("aria-label")}`));
          assert.deepEqual(names, ["1011 Top left", "1012 Top right", "1013 Bottom left", "1014 Bottom right"]);
        }
      }
    });

    await t.test("the prompts and dialogs: axe first, then Escape closes only a prompt with Cancel", async () => {
      const layer = page.locator(".layer").last();
      for (const [what, opens, ready, escapes] of [
        ["the Save Current Session? prompt", 1044, () => layer.getByText("Save Current Session?").waitFor(), true],
        ["the file chooser", 1000, () => layer.getByLabel("Folders and files").locator("option").first().waitFor(), true],
        ["the colour dialog", 1021, () => layer.getByLabel("Hex").waitFor(), true],
      ]) {
        await toPage("Main");
        await control(opens).click();
        await ready();
        await noFaults(what);
        await page.screenshot({ path: join(screenshots, `operator-${opens}.png`) });
        await page.keyboard.press("Escape");
        if (escapes) await layer.waitFor({ state: "detached" });
      }
    });

    await t.test("a Yes/No question over the chooser and a box with OK alone wait for an answer", async () => {
      const chooser = page.locator(".layer").first();
      await control(1042).click();  // Save As
      await chooser.getByLabel("File name").fill("mask.qxs");
      await chooser.getByRole("button", { name: "Save" }).click();
      const question = chooser.getByRole("alertdialog");
      await question.waitFor();
      await noFaults("the chooser's overwrite question");
      await page.keyboard.press("Escape");
      assert.ok(await question.isVisible(), "Escape answered the overwrite question");
      await question.getByRole("button", { name: "No" }).click();
      await page.keyboard.press("Escape");
      await chooser.waitFor({ state: "detached" });

      await control(1041).click();  // Open, on a file that is no session
      await chooser.getByLabel("File name").fill(LOGO.file);
      await chooser.getByRole("button", { name: "Open" }).click();
      const box = page.locator(".layer.messagebox");
      await box.waitFor();
      await noFaults("a message box");
      await page.screenshot({ path: join(screenshots, "operator-message.png") });
      await page.keyboard.press("Escape");
      assert.ok(await box.isVisible(), "Escape answered a box that offers no Cancel");
      await box.getByRole("button").first().click();
      await page.locator(".layer").first().waitFor({ state: "detached" });
    });

    await t.test("the program's Recent Sessions dialog: named list, and Escape leaves it open", async () => {
      await control(1042).click();  // Save As a new file, which makes it a recent one
      const chooser = page.locator(".layer").first();
      await chooser.getByLabel("File name").fill("recent.qxs");
      await chooser.getByRole("button", { name: "Save" }).click();
      await chooser.getByRole("alertdialog").getByRole("button", { name: "Yes" }).click();
      await chooser.waitFor({ state: "detached" });
      await control(1050).click();
      const recent = page.getByRole("dialog", { name: "Recent Sessions" });
      await recent.waitFor();
      await recent.getByRole("listbox", { name: "Recent Sessions" }).waitFor();
      await noFaults("the Recent Sessions dialog");
      await page.keyboard.press("Escape");
      await recent.getByRole("button", { name: "Open" }).focus();
      await page.keyboard.press("Escape");
      assert.ok(await recent.isVisible(), "Escape closed the Recent Sessions dialog");
      await recent.getByRole("button", { name: "Cancel" }).click();
      await recent.waitFor({ state: "detached" });
    });
  } finally {
    await stopConsole(run, assert);
  }
});

test("the program monitor never covers the frame, and both grow on a large screen", async (t) => {
  const run = await showRun(t);
  const boxes = {};
  try {
    // Browser zoom is emulated as Chromium's own zoom works: the page is laid
    // out in a viewport that many times smaller, drawn with that many device
    // pixels to a CSS pixel (Emulation.setDeviceMetricsOverride, which
    // Playwright sends for viewport and deviceScaleFactor). CSS zoom on the
    // body would scale the drawing but leave the layout viewport, and so
    // the wrapping under test, as it was.
    for (const [what, width, height, zoom] of [
      ["1280x720", 1280, 720, 1], ["1280x720 at 150 %", 1280, 720, 1.5], ["1280x720 at 200 %", 1280, 720, 2],
      ["2560x1440", 2560, 1440, 1],
    ]) {
      await t.test(what, async () => {
        const context = await run.browser.newContext({
          viewport: { width: Math.round(width / zoom), height: Math.round(height / zoom) }, deviceScaleFactor: zoom,
        });
        try {
          const page = await context.newPage();
          await page.goto(run.url);
          await page.locator('[data-window] [data-id="1040"]').waitFor();
          await page.waitForFunction(() => document.getElementById("monitor-frame").naturalWidth > 0);
          const frame = await page.locator("#windows section.window").boundingBox();
          const monitor = await page.locator("#monitor").boundingBox();
          const apart = frame.x + frame.width <= monitor.x || monitor.x + monitor.width <= frame.x ||
            frame.y + frame.height <= monitor.y || monitor.y + monitor.height <= frame.y;
          assert.ok(apart, `the monitor ${JSON.stringify(monitor)} covers the frame ${JSON.stringify(frame)}`);
          boxes[what] = { frame, monitor };
          await page.screenshot({ path: join(screenshots, `operator-layout-${what.replace(/[^0-9a-z]+/g, "-")}.png`) });
        } finally {
          await context.close();
        }
      });
    }
    await t.test("at 2560x1440 the monitor is wider than 384 px and the frame larger than at 1280x720", async () => {
      const big = boxes["2560x1440"], small = boxes["1280x720"];
      assert.ok(big.monitor.width > 384, `the monitor is ${big.monitor.width} px wide`);
      assert.ok(big.frame.width > small.frame.width * 1.2, `the frame is ${big.frame.width} px wide, ${small.frame.width} px at 1280`);
      // Side by side there, as at 1280x720; below at 200 %.
      assert.ok(big.monitor.x >= big.frame.x + big.frame.width && small.monitor.x >= small.frame.x + small.frame.width);
      const zoomed = boxes["1280x720 at 200 %"];
      assert.ok(zoomed.monitor.y >= zoomed.frame.y + zoomed.frame.height, "at 200 % the monitor is not below the frame");
    });
  } finally {
    await stopConsole(run, assert);
  }
});

test("the Color Mask swatch and a drag that leaves the preview", async (t) => {
  const run = await showRun(t);
  try {
    const context = await run.browser.newContext({ viewport: { width: 1280, height: 800 } });
    await readPixelsInPages(context);
    const page = await context.newPage();
    await page.goto(run.url);
    const control = (id) => page.locator(`[data-window] [data-id="${id}"]`).first();
    const toPage = async (name) => {
      await page.getByRole("tab", { name }).click();
      await page.getByRole("tab", { name, selected: true }).waitFor();
    };
    await until("the session's title", async () => (await control(1033).locator("option").count()) === 1);

    await t.test("the swatch shows the mask colour in colour-mask mode and nothing otherwise", async () => {
      const apply = page.getByRole("button", { name: "Apply" });
      // The session's own mode first, then each mode applied from Preferences.
      for (const [render, shown] of [[0, true], [1015, false], [1017, false], [1016, true]]) {
        if (render) {
          await toPage("Preferences");
          await control(render).click();
          await until("Apply offered", () => apply.isEnabled());
          await apply.click();
          await until("Apply done", async () => !(await apply.isEnabled()));
        }
        await toPage("Main");
        const swatch = control(1061);
        await until(`the swatch ${shown ? "shown" : "hidden"} with rendering ${render}`, async () => (await swatch.isVisible()) === shown);
        await page.screenshot({ path: join(screenshots, `operator-swatch-${render}.png`), clip: await control(1024).boundingBox() });
        if (!shown) continue;
        const colour = await until("the swatch's picture", () => page.evaluate(() => {
          const img = document.querySelector('[data-id="1061"] img');
          if (!img.complete || !img.naturalWidth) return null;
          const d = window.pixelsOf(img);
          return [d[0], d[1], d[2]];
        }));
        assert.deepEqual(colour, MASK.rgb);
      }
    });

    await t.test("a title dragged past the preview's edge goes into the corner, released outside", async () => {
      await control(1033).selectOption({ index: 0 });
      await until("the title's size", async () => (await control(1008).textContent()) === String(LOGO.width));
      const offsets = async () => [Number(await control(1005).inputValue()), Number(await control(1006).inputValue())];
      // Offsets count from the bottom-right corner, the session's.
      for (const [corner, to, want] of [
        ["top left", { x: 2, y: 2 }, [VIDEO.width - LOGO.width, VIDEO.height - LOGO.height]],
        ["bottom right", { x: 1278, y: 798 }, [0, 0]],
      ]) {
        const title = await until("the title in the preview", () => page.evaluate(() => {
          const img = document.querySelector('[data-id="1040"] img');
          if (!img.complete || !img.naturalWidth) return null;
          const d = window.pixelsOf(img);
          let n = 0, sx = 0, sy = 0;
          for (let i = 0; i < d.length; i += 4) {
            if (d[i] > 150 && d[i + 1] < 80 && d[i + 2] < 80) {
              n++;
              sx += (i / 4) % img.naturalWidth;
              sy += Math.floor(i / 4 / img.naturalWidth);
            }
          }
          const r = img.getBoundingClientRect();
          return n ? { x: r.left + (sx / n + 0.5) * r.width / img.naturalWidth, y: r.top + (sy / n + 0.5) * r.height / img.naturalHeight } : null;
        }));
        const pane = await control(1040).boundingBox();
        assert.ok(to.x < pane.x || to.x > pane.x + pane.width, "the drag ends outside the preview");
        await page.mouse.move(title.x, title.y);
        await page.mouse.down();
        await page.mouse.move(to.x, to.y, { steps: 8 });
        await page.mouse.up();
        let now = [];
        await until(() => `offsets ${want} after the drag to the ${corner}; they are ${now}`,
          async () => JSON.stringify(now = await offsets()) === JSON.stringify(want));
        await page.screenshot({ path: join(screenshots, `operator-dragged-${corner.replace(" ", "-")}.png`) });
      }
    });
  } finally {
    await stopConsole(run, assert);
  }
});
