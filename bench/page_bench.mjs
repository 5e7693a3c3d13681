// The page's figures, measured side by side in one run:
//  - case A (one source, 2,000,000 track records, LCC; as bench/e2e_bench.py makes it):
//    zephalor-gis writing OUTPUT.html against writing the FlatGeobuf of the same records,
//    alternating run by run; the page's bytes per record; its opening time in headless
//    Chromium (from the start of the navigation to the first frame drawn, data decoded);
//  - many puffs at once (bench/page_plume_track: 10,000 live puffs): the frame rate while
//    playing, from requestAnimationFrame's timings, and the time a frame takes to draw.
//
//   node bench/page_bench.mjs [--build build/release] [--dir /tmp/zephalor-page-bench] [--runs 3]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const opt = { build: 'build/release', dir: path.join(os.tmpdir(), 'zephalor-page-bench'), runs: '3', chromium: '/usr/bin/chromium' };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const build = path.resolve(opt.build), dir = opt.dir, runs = Number(opt.runs);
const gis = path.join(build, 'bin', 'zephalor-gis');
const puppeteer = createRequire(path.join(build, 'tools', 'gis', 'page', 'node_modules', 'x.js'))('puppeteer-core');
fs.mkdirSync(dir, { recursive: true });

const trackA = path.join(dir, 'caseA.dat'), plume = path.join(dir, 'plume.dat');
if (!fs.existsSync(trackA))
  execFileSync(path.join(build, 'bin', 'zephalor-trackgen'), ['--dataset-version', '7.0', '--proj', 'LCC', '--sources', '1',
    '--groups', '10000', '--records', '200', '--seed', '3', '--source', 'STACK001', '-o', trackA]);
if (!fs.existsSync(plume)) execFileSync(path.join(build, 'bench', 'page_plume_track'), [plume, '10000', '20', '5']);

const timed = (args) => {
  const t0 = process.hrtime.bigint();
  execFileSync(gis, [...args, '--overwrite'], { cwd: dir, stdio: 'ignore' });
  return Number(process.hrtime.bigint() - t0) / 1e9;
};
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };

const html = [], fgb = [];
for (let r = 0; r < runs; ++r) {
  html.push(timed([trackA, 'caseA.html']));
  fgb.push(timed([trackA, 'caseA.fgb']));
}
const records = 2_000_000;
const pageBytes = fs.statSync(path.join(dir, 'caseA.html')).size;
timed([plume, 'plume.html']);

const browser = await puppeteer.launch({
  executablePath: opt.chromium, headless: true, userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')),
  args: [...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const opens = [];
for (let r = 0; r < runs; ++r) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto('file://' + path.join(dir, 'caseA.html'));
  opens.push(await page.evaluate(async () => { await zephalorViewer.ready; return zephalorViewer.openedMs; }));
  await page.close();
}
const page = await browser.newPage();
await page.setViewport({ width: 1280, height: 800 });
await page.goto('file://' + path.join(dir, 'plume.html'));
const plumeOpen = await page.evaluate(async () => { await zephalorViewer.ready; return zephalorViewer.openedMs; });
const stats = await page.evaluate(async () => {
  const v = zephalorViewer;
  v.setTime(v.timeRange()[1] * 0.1);
  v.setSpeed(300);
  v.play();
  await new Promise((res) => setTimeout(res, 5000));
  v.pause();
  return v.frameStats();
});
await browser.close();

const f = (x, d = 2) => x.toFixed(d);
console.log(`nproc ${os.cpus().length}; Chromium headless (--disable-gpu), viewport 1280 x 800`);
console.log(`case A: ${records.toLocaleString('en')} records; page ${f(pageBytes / 1e6, 1)} MB, ${f(pageBytes / records, 1)} bytes a record`);
console.log(`writing, median of ${runs}: page ${f(median(html))} s, FlatGeobuf ${f(median(fgb))} s (page / FlatGeobuf ${f(median(html) / median(fgb))}; runs ${html.map((x) => f(x)).join(' ')} / ${fgb.map((x) => f(x)).join(' ')})`);
console.log(`opening case A (decoded, first frame), median of ${runs}: ${f(median(opens) / 1000)} s (${opens.map((x) => f(x / 1000)).join(' ')})`);
console.log(`many puffs: page ${f(fs.statSync(path.join(dir, 'plume.html')).size / 1e6, 1)} MB, opened in ${f(plumeOpen / 1000)} s; ` +
  `playing ${stats.live} live puffs: ${f(stats.fps, 1)} frames/s over ${f(stats.seconds, 1)} s (${stats.frames} frames), ` +
  `drawing ${f(stats.drawMedianMs, 1)} ms a frame (median), ${f(stats.drawMaxMs, 1)} ms at most`);
