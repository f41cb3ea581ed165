// The live view's page in Debian's chromium, driven by playwright-core:
//   node page.js URL OUTDIR
// Checks that the page shows what hs-shot reads from the frame buffer, that a
// held click and a held typed key reach gui's keypad reader as a press and a
// release (its log, at gui's debug level), that digits dialled on the idle
// screen change the screen as the page shows it, and that a key posted with a
// foreign Origin is refused.  Leaves OUTDIR/page.png.
"use strict";
const { chromium } = require("playwright-core");
const { execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const path = require("path");

const [url, out] = process.argv.slice(2);
const width = 176, height = 220;

function fail(text) {
  throw new Error(text);
}

// hs-shot's PNG of the screen now, as ImageMagick decodes it (RGBA bytes).
function hsShot() {
  const file = path.join(out, "hs-shot.png");
  execFileSync("/usr/libexec/handset-sim/hs-shot", [file]);
  return execFileSync("convert", [file, "-depth", "8", "rgba:-"], { maxBuffer: 1 << 20 });
}

// The pixels the page shows, as chromium decoded them.
async function shown(page) {
  const rgba = await page.evaluate(() => {
    const img = document.getElementById("small");
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext("2d");
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(0, 0, canvas.width, canvas.height).data);
  });
  return Buffer.from(rgba);
}

// The pixels (RGBA groups) in which two screens differ.
function differing(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i += 4) if (a.readUInt32BE(i) !== b.readUInt32BE(i)) ++n;
  return n;
}

// Waits until the page shows hs-shot's screen.  The screen may be animated
// (the start-up card's progress icon): a frame the page has not caught up
// with yet may differ in that icon's few pixels, never in more.
async function settled(page, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const shot = hsShot();
    const now = await shown(page);
    if (now.length === shot.length && differing(now, shot) <= 100) return now;
    if (Date.now() > deadline) fail(what + ": the page does not show hs-shot's screen");
    await page.waitForTimeout(50);
  }
}

// The pixels in which two screens differ between the title bar and the
// prompt line (rows 43 to 182), where the number being dialled shows and
// neither the status icons nor the prompts do.
function differingInMiddle(a, b) {
  let n = 0;
  for (let i = 43 * width * 4; i < 183 * width * 4; i += 4) if (a.readUInt32BE(i) !== b.readUInt32BE(i)) ++n;
  return n;
}

// Waits until the page shows hs-shot's screen with its middle changed from
// `before` (nothing there is animated: a digit more is a change).
async function changed(page, before, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const now = await settled(page, what);
    if (differingInMiddle(now, before) > 0) return now;
    if (Date.now() > deadline) fail(what + ": the screen did not change");
    await page.waitForTimeout(50);
  }
}

// Waits until gui's keypad reader has logged each of `lines`.
async function logged(page, what, lines) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const log = fs.readFileSync("/var/log/messages", "utf8");
    const missing = lines.filter((line) => !log.includes("GUI: " + line + "\n"));
    if (missing.length === 0) return;
    if (Date.now() > deadline) fail(what + ": gui did not log " + JSON.stringify(missing));
    await page.waitForTimeout(50);
  }
}

function post(body, origin) {
  const target = new URL("key", url);
  return new Promise((resolve, reject) => {
    const req = http.request(
      target,
      { method: "POST", headers: { Origin: origin, "Content-Type": "text/plain" } },
      (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

(async () => {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 1000 } });
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById("small").naturalWidth > 0, null, {
      timeout: 10000,
    });
    const size = await page.evaluate(() => {
      const s = document.getElementById("small"), b = document.getElementById("big");
      return [s.naturalWidth, s.naturalHeight, s.width, s.height, b.width, b.height];
    });
    if (size.join() !== [width, height, width, height, 3 * width, 3 * height].join())
      fail("screen sizes " + size.join());
    // The idle screen, once its middle has held still for a second (the
    // start-up card comes first).
    let idle = await settled(page, "start-up");
    for (const deadline = Date.now() + 20000; ; idle = await settled(page, "idle screen")) {
      await page.waitForTimeout(1000);
      if (differingInMiddle(await settled(page, "idle screen"), idle) === 0) break;
      if (Date.now() > deadline) fail("the idle screen does not hold still");
    }

    // A click on the pad and a typed digit, each held past the keypad's
    // debounce: gui sees each pressed, then released, and each dials a
    // digit on the screen the page shows.
    await page.click('button[data-key="5"]', { delay: 200 });
    await logged(page, "clicking 5", ["KEYPAD: key 0x10 is down", "KEYPAD: key 0x10 is up"]);
    const dialled = await changed(page, idle, "clicking 5");
    await page.keyboard.press("7", { delay: 200 });
    await logged(page, "typing 7", ["KEYPAD: key 0x40 is down", "KEYPAD: key 0x40 is up"]);
    await changed(page, dialled, "typing 7");

    if ((await post("5 down", "http://evil.test")) !== 403) fail("a foreign Origin's key was taken");
    if ((await post("5 down", "null")) !== 403) fail("an opaque Origin's key was taken");
    await page.screenshot({ path: path.join(out, "page.png") });
    console.log("page: the screen, a click, a key and a foreign key checked");
  } finally {
    await browser.close();
  }
})().catch((err) => {
  console.error("page: " + err.message);
  process.exit(1);
});
