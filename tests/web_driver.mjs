// Drives the page in the system's Chromium, headless, as web_test.py asks:
//
//     node web_driver.mjs PUPPETEER-CORE CHROMIUM SPEC-JSON
//
// SPEC: {"url": ..., "steps": [...]}, each step one of
//   {"settle": true}            until the page rests: a run that waits for
//                               a key or has ended, or a fault shown
//   {"terminal": "TEXT"}        until the terminal shows TEXT
//   {"type": "TEXT"}            TEXT typed on the terminal's keyboard (a
//                               line end as the Enter key)
//   {"screenshot": "FILE"}      the page as a PNG
// then prints, as JSON, what the page shows: the listing and whether it
// is a fault, the ROM's facts, each download's bytes (base64), the
// terminal's text and the run's status. A step that waits gives up after
// 60 s, and the state is printed all the same.
import { createRequire } from "node:module";

const [, , puppeteer_path, chromium, spec_text] = process.argv;
const puppeteer = createRequire(import.meta.url)(puppeteer_path);
const spec = JSON.parse(spec_text);

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
let failure = null;
const page = await browser.newPage();
await page.setViewport({ width: 1000, height: 900 });
page.on("pageerror", (error) => { failure = String(error); });

const state = () => page.evaluate(async () => {
  const downloads = {};
  for (const a of document.querySelectorAll("#downloads a")) {
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    let binary = "";
    for (const b of bytes) binary += String.fromCharCode(b);
    downloads[a.dataset.name] = btoa(binary);
  }
  const rows = [...document.querySelectorAll("#terminal .xterm-rows > div")];
  return {
    ready: document.body.dataset.ready === "1",
    listing: document.getElementById("listing").textContent,
    fault: document.getElementById("listing").classList.contains("fault"),
    facts: document.getElementById("facts").textContent,
    downloads,
    terminal: rows.map((row) => row.textContent.replace(/\s+$/, "")).join("\n").replace(/\n+$/, ""),
    status: document.getElementById("status").textContent,
    run: document.getElementById("status").dataset.state ?? null,
  };
});

async function until(test) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const now = await state();
    if (test(now) || Date.now() > deadline) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

try {
  await page.goto(spec.url, { waitUntil: "load" });
  for (const step of spec.steps ?? []) {
    if (step.settle) {
      await until((s) => s.ready && (s.fault || (s.run !== null && s.run !== "running")));
      // The terminal shows what it was given at its next frames.
      await page.evaluate(() => new Promise((resolve) => {
        setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(resolve)), 50);
      }));
    } else if (step.terminal !== undefined) {
      await until((s) => s.terminal.includes(step.terminal));
    } else if (step.type !== undefined) {
      await page.click("#terminal");
      for (const part of step.type.split(/(\n)/)) {
        if (part === "\n") await page.keyboard.press("Enter");
        else if (part !== "") await page.keyboard.type(part);
      }
    } else if (step.screenshot !== undefined) {
      await page.screenshot({ path: step.screenshot });
    }
  }
  const result = await state();
  result.error = failure;
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
}
