// Opens a report page in headless Chromium and measures, from the moment it
// is asked to open the page: when its roll is drawn (the roll's data-drawn
// attribute set), and when a click on the roll, sent as soon as it is
// drawn, is answered (data-asked-play set). Both are seen from outside, by
// asking the page over the DevTools protocol every few milliseconds, so a
// page that keeps its main thread busy answers late, as it would a reader.
//
//   node --experimental-websocket scripts/page-timing.mjs CHROMIUM PAGE.html RUNS
//
// Prints one line: the medians over the runs, in ms: "drawn CLICKED".
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [chromium, page, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 5);
const POLL_MS = 5;
const GIVE_UP_MS = 60000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function browser() {
  const profile = mkdtempSync(join(tmpdir(), 'page-timing-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--hide-scrollbars', '--window-size=1280,2000',
    '--remote-debugging-port=0', '--user-data-dir=' + profile, 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const proc = spawn(chromium, args, { stdio: 'ignore' });
  const portFile = join(profile, 'DevToolsActivePort');
  for (let waited = 0; !existsSync(portFile) || readFileSync(portFile, 'utf8').split('\n').length < 2;
    waited += 50) {
    if (waited > GIVE_UP_MS) throw new Error('chromium did not start');
    await sleep(50);
  }
  const port = readFileSync(portFile, 'utf8').split('\n')[0];
  const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const target = list.find((t) => t.type === 'page');
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((r, j) => { ws.onopen = r; ws.onerror = j; });
  let id = 0;
  const waiting = new Map();
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.id && waiting.has(msg.id)) { waiting.get(msg.id)(msg); waiting.delete(msg.id); }
  };
  const send = (method, params = {}) => new Promise((r) => {
    waiting.set(++id, r);
    ws.send(JSON.stringify({ id, method, params }));
  });
  const value = async (expr) => (await send('Runtime.evaluate', { expression: expr,
    returnByValue: true })).result?.result?.value;
  const close = async () => {
    ws.close();
    const gone = new Promise((r) => proc.once('exit', r));
    proc.kill();
    await gone;
    // Its helpers may write a last file as they go.
    try { rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch (e) {}
  };
  return { send, value, close };
}

async function until(b, expr, start) {
  for (;;) {
    const v = await b.value(expr);
    if (v) return performance.now() - start;
    if (performance.now() - start > GIVE_UP_MS) throw new Error('gave up waiting for ' + expr);
    await sleep(POLL_MS);
  }
}

async function once(url) {
  const b = await browser();
  try {
    await b.send('Page.enable');
    const start = performance.now();
    await b.send('Page.navigate', { url });
    const drawn = await until(b,
      "(function(){var r=document.getElementById('roll');return !!(r&&r.getAttribute('data-drawn'))})()",
      start);
    // The click: in the middle of the roll's first lane, scrolled into view.
    const at = await b.value("(function(){var r=document.getElementById('roll');" +
      "r.scrollIntoView({block:'start'});var b=r.getBoundingClientRect();" +
      "return [b.left+Math.min(b.width,document.getElementById('scroll').clientWidth)/2,b.top+50]})()");
    for (const type of ['mousePressed', 'mouseReleased']) {
      await b.send('Input.dispatchMouseEvent', { type, x: at[0], y: at[1], button: 'left',
        clickCount: 1 });
    }
    const clicked = await until(b,
      "!!document.getElementById('roll').getAttribute('data-asked-play')", start);
    return [drawn, clicked];
  } finally {
    await b.close();
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const url = 'file://' + resolve(page);
const drawn = [], clicked = [];
for (let i = 0; i < runs; i++) {
  const [d, c] = await once(url);
  drawn.push(d); clicked.push(c);
}
console.log(Math.round(median(drawn)) + ' ' + Math.round(median(clicked)));
