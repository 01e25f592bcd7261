// Two operators in two browsers on one show: a prompt is answered in the
// browser that opened it, the other one shows it read-only and says who
// answers; OK on the property frame asks first while another browser is
// connected, and acts at once for an operator alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchChromium, registeredFolder, screenshots, startConsole, stopConsole, until } from "./helpers.mjs";

const NEW = 1044;  // New on the Main page, which always asks first
const OPEN_RECENT = 1050;

test("two operators: prompts answered where they were opened, the frame closed only after asking", async (t) => {
  const { dir, env } = registeredFolder({ ownInstall: true });
  const run = await startConsole(env, ["--session-dir", dir, "--frames", "18000", "--output", "-"]);
  const browser = await launchChromium();
  let shot = 0;
  try {
    const open = async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(run.url);
      await page.locator('[data-window] [data-id="1033"]').waitFor();
      const label = await until("the page's own name", async () => {
        const m = /You are (browser \d+)/.exec((await page.locator("#operator").textContent().catch(() => "")) || "");
        return m && m[1];
      });
      return { context, page, label };
    };
    const screenshot = (page, name) =>
      page.screenshot({ path: join(screenshots, `operators-${String(++shot).padStart(2, "0")}-${name}.png`) });
    const connected = (who, n) => until(`${who.label} hears of ${n} browsers`, async () => {
      const text = await who.page.locator("#operator").textContent();
      return n > 1 ? text.includes(`${n} browsers connected`) : !text.includes("connected");
    });
    const frameOpen = async (who) =>
      (await who.page.getByRole("tab", { name: "Main" }).count()) === 1 &&
      (await who.page.getByText("The properties are closed.").count()) === 0;

    const first = await open();
    const second = await open();
    assert.notEqual(first.label, second.label);
    await connected(first, 2);
    await connected(second, 2);

    await t.test("the prompt one browser opened is answered there alone; the other sees who answers", async () => {
      await first.page.locator(`[data-window] [data-id="${NEW}"]`).first().click();
      const theirs = second.page.locator(".layer").filter({ hasText: "Save Current Session?" });
      const mine = first.page.locator(".layer").filter({ hasText: "Save Current Session?" });
      await theirs.waitFor();
      await mine.waitFor();
      await theirs.getByText(`Another operator is answering this (${first.label}).`).waitFor();
      for (const name of ["Yes", "No", "Cancel"]) {
        assert.ok(await theirs.getByRole("button", { name }).isDisabled(), `${name} can be pressed in the other browser`);
        assert.ok(await mine.getByRole("button", { name }).isEnabled(), `${name} cannot be pressed by the opener`);
      }
      assert.equal(await mine.getByText("Another operator is answering this").count(), 0);
      await screenshot(second.page, "held-in-the-other-browser");
      await screenshot(first.page, "answered-by-the-opener");

      // Keys answer nothing there, and the server refuses an answer sent
      // past the page (this one carries no page of its own).
      await second.page.keyboard.press("Escape");
      const layer = Number(await theirs.getAttribute("data-layer"));
      const refused = await second.page.evaluate(async (layer) => {
        const r = await fetch("/action", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Console-Token": sessionStorage.getItem("vt-console-token") },
          body: JSON.stringify({ type: "answer-messagebox", layer, button: 7 }),
        });
        return { status: r.status, body: await r.json() };
      }, layer);
      assert.equal(refused.status, 409);
      assert.match(refused.body.error, /Another operator is answering this/);
      assert.ok(await mine.isVisible(), "the prompt was answered from the other browser");

      await mine.getByRole("button", { name: "No" }).click();
      await mine.waitFor({ state: "detached" });
      await theirs.waitFor({ state: "detached" });
    });

    await t.test("a dialog window one browser opened is read-only in the other", async () => {
      await first.page.locator(`[data-window] [data-id="${OPEN_RECENT}"]`).first().click();
      const recent = (who) => who.page.locator("#modal-root section.window").filter({ hasText: "Recent Sessions" });
      const theirs = recent(second), mine = recent(first);
      await theirs.getByText(`Another operator is answering this (${first.label}).`).waitFor();
      await mine.waitFor();
      for (const name of ["Open", "Cancel"]) {
        assert.ok(await theirs.getByRole("button", { name, exact: true }).isDisabled(), `${name} can be pressed in the other browser`);
      }
      assert.ok(await theirs.locator(".titlebar .close").isDisabled(), "the other browser can close it");
      assert.ok(await mine.getByRole("button", { name: "Cancel", exact: true }).isEnabled());
      await screenshot(second.page, "dialog-held-in-the-other-browser");
      await mine.getByRole("button", { name: "Cancel", exact: true }).click();
      await theirs.waitFor({ state: "detached" });
    });

    await t.test("OK, Cancel and the close box ask first with two browsers; Keep open keeps the frame in both", async () => {
      const frame = first.page.locator("#windows section.window").first();
      for (const [what, press] of [
        ["OK", () => frame.getByRole("button", { name: "OK", exact: true }).click()],
        ["Cancel", () => frame.getByRole("button", { name: "Cancel", exact: true }).click()],
        ["the close box", () => frame.locator(".titlebar .close").click()],
      ]) {
        await press();
        const ask = first.page.getByRole("dialog", { name: "Close the properties?" });
        await ask.getByText("Close the properties for every operator? 1 other browser is connected.").waitFor();
        if (what === "OK") await screenshot(first.page, "ok-asks-first");
        // The safe answer has the focus: Enter once more keeps the frame.
        assert.equal(await first.page.evaluate(() => document.activeElement.textContent), "Keep open");
        if (what === "the close box") await first.page.keyboard.press("Escape");
        else await ask.getByRole("button", { name: "Keep open" }).click();
        await ask.waitFor({ state: "detached" });
        // A round trip later, the frame is still open in both browsers.
        await first.page.getByRole("tab", { name: "Preferences" }).click();
        await second.page.getByRole("tab", { name: "Preferences", selected: true }).waitFor();
        await first.page.getByRole("tab", { name: "Main" }).click();
        await second.page.getByRole("tab", { name: "Main", selected: true }).waitFor();
        assert.ok(await frameOpen(first), `${what} closed the frame in the first browser`);
        assert.ok(await frameOpen(second), `${what} closed the frame in the second browser`);
      }
      await screenshot(second.page, "kept-open-in-the-other-browser");
    });

    await t.test("when the opener's browser goes, the other may answer its prompt", async () => {
      await first.page.locator(`[data-window] [data-id="${NEW}"]`).first().click();
      const theirs = second.page.locator(".layer").filter({ hasText: "Save Current Session?" });
      await theirs.getByText(`Another operator is answering this (${first.label}).`).waitFor();
      await first.context.close();
      // Found gone within a few heartbeats, then held for a short grace.
      await until("the prompt is free to answer", () => theirs.getByRole("button", { name: "No" }).isEnabled(), 40000);
      assert.equal(await theirs.getByText("Another operator is answering this").isVisible(), false);
      await screenshot(second.page, "free-once-the-opener-is-gone");
      await theirs.getByRole("button", { name: "No" }).click();
      await theirs.waitFor({ state: "detached" });
    });

    await t.test("alone, OK closes the frame at once", async () => {
      await connected(second, 1);
      await second.page.locator("#windows section.window").first().getByRole("button", { name: "OK", exact: true }).click();
      await second.page.getByText("The properties are closed.").waitFor();
      assert.equal(await second.page.getByRole("dialog", { name: "Close the properties?" }).count(), 0);
      await screenshot(second.page, "alone-ok-closes");
    });
  } finally {
    await stopConsole({ browser, ...run, dir }, assert);
  }
});
