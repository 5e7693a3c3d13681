// The pages of zephalor-gis in a real browser: headless Chromium driven through
// puppeteer-core, one browser for every check, the pages loaded from file:// with the
// network cut off. What a page should show is counted from the track file through
// zephalor-gis's GeoJSON output, not from the page's own data.
//
//   node page_browser_test.mjs --gis ZEPHALOR-GIS --trackgen ZEPHALOR-TRACKGEN
//        --track EXAMPLE [--plume PLUME [--grid-program ZEPHALOR-GRID]] --modules NODE_MODULES
//        --work DIR [--chromium PATH] [--shots DIR]
//
// --shots DIR writes the README's screenshot of the plume's page, DIR/tracks_page.png.
//
// Exit status 0 when every check passes, 1 otherwise, 77 when Chromium is missing.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const chromium = args.chromium || '/usr/bin/chromium';
if (!fs.existsSync(chromium)) {
  console.log(`page_browser_test: ${chromium} not found, skipped`);
  process.exit(77);
}
const puppeteer = createRequire(path.join(args.modules, 'x.js'))('puppeteer-core');
const work = args.work;
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

let failures = 0;
function check(ok, what) {
  if (!ok) {
    ++failures;
    console.log(`FAIL: ${what}`);
  } else {
    console.log(`ok: ${what}`);
  }
}
const gis = (...a) => execFileSync(args.gis, a, { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });

// The track records as zephalor-gis's GeoJSON gives them: per puff its records.
function puffsOf(track, name) {
  gis(track, name + '.geojson', '--overwrite');
  const points = JSON.parse(fs.readFileSync(path.join(work, name + '_points.geojson'), 'utf8')).features;
  const puffs = new Map();
  for (const f of points) {
    const p = f.properties;
    const key = p.source + '\u0000' + p.puff;
    if (!puffs.has(key)) puffs.set(key, { source: p.source, puff: p.puff, records: [] });
    puffs.get(key).records.push({ t: Date.parse(p.time) / 1000, lon: f.geometry.coordinates[0],
      lat: f.geometry.coordinates[1], sigma_y: p.sigma_y, x: p.x, y: p.y, code: p.code });
  }
  for (const p of puffs.values()) p.records.sort((a, b) => a.t - b.t);
  return [...puffs.values()];
}
const live = (puffs, unix, hidden = new Set()) => puffs.filter((p) => !hidden.has(p.source) &&
  p.records[0].t <= unix && unix <= p.records[p.records.length - 1].t).length;

// Two screenshots, apart in time, differ where a puff moved: the overlay's changed pixels
// lie around its two places. The view takes in the puff's first and last record.
async function screenshotsDiffer(page, puffs, sources, start, name) {
  const mover = puffs.filter((p) => p.records.length >= 2).sort((a, b) =>
    Math.hypot(b.records.at(-1).lon - b.records[0].lon, b.records.at(-1).lat - b.records[0].lat) -
    Math.hypot(a.records.at(-1).lon - a.records[0].lon, a.records.at(-1).lat - a.records[0].lat))[0];
  const t1 = mover.records[0].t, t2 = mover.records[mover.records.length - 1].t;
  const mIndex = sources.find((s) => s.name === mover.source).index;
  const span = Math.max(1e-4, Math.abs(mover.records.at(-1).lon - mover.records[0].lon), Math.abs(mover.records.at(-1).lat - mover.records[0].lat));
  await page.evaluate((r, z) => zephalorViewer.setView((r[0].lon + r[r.length - 1].lon) / 2, (r[0].lat + r[r.length - 1].lat) / 2, z),
    mover.records, Math.min(18, Math.log2(300 / 256 * 360 / span)));
  const grab = () => page.evaluate(() => { const c = document.querySelector('.zv-canvas');
    window.__grab = window.__grab || [];
    window.__grab.push(c.getContext('2d').getImageData(0, 0, c.width, c.height).data); });
  await page.evaluate(() => { window.__grab = []; });
  const p1 = await page.evaluate((T, s, p) => { zephalorViewer.setTime(T); return zephalorViewer.puffScreenPosition(s, p); }, t1 - start, mIndex, mover.puff);
  await grab();
  const shot1 = await page.screenshot({ path: path.join(work, name + '_t1.png') });
  const p2 = await page.evaluate((T, s, p) => { zephalorViewer.setTime(T); return zephalorViewer.puffScreenPosition(s, p); }, t2 - start, mIndex, mover.puff);
  await grab();
  const shot2 = await page.screenshot({ path: path.join(work, name + '_t2.png') });
  const diff = await page.evaluate((x1, y1, x2, y2, reach) => {
    const [a, b] = window.__grab, c = document.querySelector('.zv-canvas'), w = c.width, rect = c.getBoundingClientRect();
    let n = 0, near = 0;
    for (let i = 0; i < a.length; i += 4)
      if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
        ++n;
        const x = rect.left + (i / 4) % w, y = rect.top + Math.floor(i / 4 / w);
        if (Math.hypot(x - x1, y - y1) <= reach || Math.hypot(x - x2, y - y2) <= reach) ++near;
      }
    return { n, near };
  }, p1.x, p1.y, p2.x, p2.y, Math.max(p1.r, p2.r) + 3);
  const moved = Math.hypot(p2.x - p1.x, p2.y - p1.y);
  check(moved > 2 * Math.max(p1.r, p2.r) && Buffer.compare(shot1, shot2) !== 0 && diff.n > 50 && diff.near > 20,
    `${name}: the screenshots at two times differ where puff ${mover.source} ${mover.puff} moved (${moved.toFixed(1)} px; ` +
    `${diff.n} pixels changed, ${diff.near} of them at its two places)`);
}

const userDir = fs.mkdtempSync(path.join(work, 'profile-'));
const browser = await puppeteer.launch({
  executablePath: chromium, headless: true, userDataDir: userDir,
  args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--proxy-server=127.0.0.1:9', '--host-resolver-rules=MAP * ~NOTFOUND'],
});

// A page opened with every request but the page's own refused and every message kept.
async function open(file, viewport = { width: 1000, height: 700 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const seen = { requests: [], errors: [], dialogs: [] };
  await page.setRequestInterception(true);
  const url = 'file://' + path.resolve(work, file);
  page.on('request', (r) => {
    if (r.url() === url) return r.continue();
    if (!r.url().startsWith('data:')) seen.requests.push(r.url());
    return r.url().startsWith('data:') ? r.continue() : r.abort();
  });
  page.on('console', (m) => { if (m.type() === 'error') seen.errors.push(m.text()); });
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('dialog', (d) => { seen.dialogs.push(d.message()); d.dismiss(); });
  await page.setOfflineMode(true);
  await page.goto(url);
  await page.evaluate(() => window.zephalorViewer.ready);
  return { page, seen };
}
const clean = (seen, what) => {
  check(seen.requests.length === 0, `${what}: no request (${seen.requests.join(' ')})`);
  check(seen.errors.length === 0, `${what}: no console error (${seen.errors.join(' | ')})`);
  check(seen.dialogs.length === 0, `${what}: no dialog (${seen.dialogs.join(' | ')})`);
};

// The overlay's pixels around a point, as RGBA rows.
const overlayPixels = (page, x, y, w, h) => page.evaluate((x, y, w, h) => {
  const c = document.querySelector('.zv-canvas');
  const r = c.getBoundingClientRect();
  return Array.from(c.getContext('2d').getImageData(Math.round(x - r.left), Math.round(y - r.top), w, h).data);
}, x, y, w, h);

try {
  // --- the bundled example ---------------------------------------------------------------
  const puffs = puffsOf(args.track, 'example');
  gis(args.track, 'example.html', '--overwrite');
  const { page, seen } = await open('example.html');
  const start = await page.evaluate(() => zephalorViewer.start);
  const sources = await page.evaluate(() => zephalorViewer.sources());
  check(sources.map((s) => s.name).join() === [...new Set(puffs.map((p) => p.source))].sort().join(),
    'the legend lists the sources of the data');

  // Live puffs at several times: each distinct snapshot time of a handful, and between.
  const times = [...new Set(puffs.flatMap((p) => p.records.map((r) => r.t)))].sort((a, b) => a - b);
  const probes = [times[0], times[Math.floor(times.length / 3)], times[Math.floor(times.length / 2)] + 0.5,
    times[Math.floor(2 * times.length / 3)], times[times.length - 1]];
  for (const unix of probes) {
    const n = await page.evaluate((T) => { zephalorViewer.setTime(T); return zephalorViewer.visibleCount(); }, unix - start);
    check(n === live(puffs, unix), `at ${new Date(unix * 1000).toISOString()}: ${n} puffs drawn, ${live(puffs, unix)} live`);
  }

  // The clock in UTC and on the toggle in the run's local time.
  const at = times[Math.floor(times.length / 2)];
  await page.evaluate((T) => zephalorViewer.setTime(T), at - start);
  const iso = new Date(at * 1000).toISOString();
  check(await page.evaluate(() => zephalorViewer.clockText()) === iso.slice(0, 10) + ' ' + iso.slice(11, 19) + ' UTC',
    'the clock shows the snapshot time in UTC');
  await page.click('#clock');
  const zone = await page.evaluate(() => zephalorViewer.meta.zone_minutes);
  const lt = new Date((at + zone * 60) * 1000).toISOString();
  check((await page.evaluate(() => zephalorViewer.clockText())).startsWith(lt.slice(0, 10) + ' ' + lt.slice(11, 19)),
    'the toggle shows the local time of the header\'s zone');
  await page.click('#clock');

  // A puff's circle where its lon/lat puts it, of radius sigma_y at true scale: the view
  // centred on the puff's record, which must then lie at the map's centre.
  const target = puffs.find((p) => p.records.some((r) => r.t === at));
  const rec = target.records.find((r) => r.t === at);
  // sigma-y is in the header's units, as x and y are: KM or M, as --show-crs reads them.
  const unitText = String(execFileSync(args.gis, [args.track, '--show-crs'])).match(/^Units: (KM|M)\b/m)[1];
  const sigmaMetres = rec.sigma_y * (unitText === 'KM' ? 1000 : 1);
  const index = sources.find((s) => s.name === target.source).index;
  // At two sizes: one drawn pixel by pixel, one large enough to be a canvas path.
  let got = null;
  for (const size of [100, 40]) {
    const zoom = Math.log2(size * 2 * Math.PI * 6378137 * Math.cos(rec.lat * Math.PI / 180) / (sigmaMetres * 256));
    got = await page.evaluate((lon, lat, z, s, p) => {
      zephalorViewer.setView(lon, lat, z);
      for (const x of zephalorViewer.sources()) zephalorViewer.setSourceVisible(x.index, x.index === s);
      return { pos: zephalorViewer.puffScreenPosition(s, p), view: zephalorViewer.view() };
    }, rec.lon, rec.lat, zoom, index, target.puff);
    const cx = got.view.rect.left + got.view.rect.width / 2, cy = got.view.rect.top + got.view.rect.height / 2;
    // The map snaps its zoom to quarter steps: the radius at the zoom it took.
    const r = sigmaMetres / (2 * Math.PI * 6378137 * Math.cos(rec.lat * Math.PI / 180)) * 256 * Math.pow(2, got.view.zoom);
    check(Math.hypot(got.pos.x - cx, got.pos.y - cy) <= 1, `puff ${target.source} ${target.puff} drawn at its lon/lat (off by ${Math.hypot(got.pos.x - cx, got.pos.y - cy).toFixed(2)} px)`);
    check(Math.abs(got.pos.r - r) <= 1, `its radius is sigma_y at true scale (${got.pos.r.toFixed(2)} px, expected ${r.toFixed(2)})`);
    // The drawn outline: on the row through the centre, the farthest opaque pixel to the right.
    const row = await overlayPixels(page, got.pos.x, got.pos.y, Math.ceil(r) + 6, 1);
    let edge = -1;
    for (let i = 0; i < row.length / 4; ++i) if (row[4 * i + 3] > 120) edge = i;
    check(Math.abs(edge - r) <= 1.5, `the drawn outline lies at the radius (${edge} px, expected ${r.toFixed(2)})`);
  }

  // The record of the clicked puff.
  await page.mouse.click(got.pos.x, got.pos.y);
  const shown = await page.$$eval('#record-table tr', (rows) => Object.fromEntries(rows.map((tr) =>
    [tr.cells[0].textContent, tr.cells[1].textContent])));
  check(shown.source === target.source && shown.puff === String(target.puff) &&
    Math.fround(parseFloat(shown.sigma_y)) === Math.fround(rec.sigma_y) && shown.sigma_y.endsWith(' ' + unitText.toLowerCase()) &&
    shown.code === String(rec.code) &&
    shown.time === iso.slice(0, 10) + ' ' + iso.slice(11, 19) + ' UTC',
    `a click shows the puff's record (${JSON.stringify(shown)})`);

  // Hiding a source through its legend box hides exactly its puffs.
  await page.evaluate(() => { for (const x of zephalorViewer.sources()) zephalorViewer.setSourceVisible(x.index, true); });
  await page.evaluate(() => { const [w, s, e, n] = zephalorViewer.meta.region; zephalorViewer.setView((w + e) / 2, (s + n) / 2, 6); });
  for (const unix of [at, times[Math.floor(times.length / 3)]]) {
    await page.evaluate((T) => zephalorViewer.setTime(T), unix - start);
    const before = await page.evaluate(() => zephalorViewer.visibleCount());
    await page.click(`#sources input[data-source="${index}"]`);
    const after = await page.evaluate(() => zephalorViewer.visibleCount());
    const hidden = await page.evaluate((s, p) => zephalorViewer.puffScreenPosition(s, p), index, target.puff);
    check(before === live(puffs, unix) && after === live(puffs, unix, new Set([target.source])),
      `hiding ${target.source}: ${before} -> ${after} puffs (${live(puffs, unix, new Set([target.source]))} expected)`);
    void hidden;
    await page.click(`#sources input[data-source="${index}"]`);
  }

  // Playing moves the clock.
  const t0 = await page.evaluate(() => zephalorViewer.time());
  await page.click('#play');
  await new Promise((res) => setTimeout(res, 300));
  await page.click('#play');
  check(await page.evaluate(() => zephalorViewer.time()) > t0, 'play moves the clock and pause stops it');
  clean(seen, 'the example\'s page');

  await page.close();

  // --- the plume example: many puffs at once ------------------------------------------
  if (args.plume) {
    const pp = puffsOf(args.plume, 'plume');
    gis(args.plume, 'plume.html', '--overwrite');
    const { page: pl, seen: sp } = await open('plume.html');
    const pstart = await pl.evaluate(() => zephalorViewer.start);
    const ptimes = [...new Set(pp.flatMap((p) => p.records.map((r) => r.t)))].sort((a, b) => a - b);
    const psources = await pl.evaluate(() => zephalorViewer.sources());
    for (const f of [0.1, 0.35, 0.5, 0.75]) {
      const unix = ptimes[Math.floor(f * ptimes.length)] + (f === 0.35 ? 100 : 0);
      const n = await pl.evaluate((T) => { zephalorViewer.setTime(T); return zephalorViewer.visibleCount(); }, unix - pstart);
      const hide = psources[Math.floor(f * psources.length)];
      await pl.click(`#sources input[data-source="${hide.index}"]`);
      const m = await pl.evaluate(() => zephalorViewer.visibleCount());
      await pl.click(`#sources input[data-source="${hide.index}"]`);
      check(n === live(pp, unix) && m === live(pp, unix, new Set([hide.name])),
        `plume at ${new Date(unix * 1000).toISOString()}: ${n} puffs drawn, ${live(pp, unix)} live; without ${hide.name} ${m}, ${live(pp, unix, new Set([hide.name]))}`);
    }
    await screenshotsDiffer(pl, pp, psources, pstart, 'plume');
    clean(sp, 'the plume\'s page');

    // With zephalor-grid's footprints of every two hours: the band of the clock's window.
    if (args['grid-program']) {
      execFileSync(args['grid-program'], [args.plume, 'footprint.tif', '--measure', 'footprint', '--window', '2'],
        { cwd: work, stdio: 'ignore' });
      gis(args.plume, 'plume_grid.html', '--grid', 'footprint.tif', '--overwrite');
      const { page: pg, seen: sg } = await open('plume_grid.html');
      let right = 0;
      for (const f of [0.1, 0.4, 0.7, 0.95]) {
        const unix = ptimes[Math.floor(f * ptimes.length)];
        const b = await pg.evaluate((T) => { zephalorViewer.setTime(T);
          const k = zephalorViewer.gridBand(); return k < 0 ? null : zephalorViewer.meta.grid.bands[k]; }, unix - pstart);
        if (b && Date.parse(b.window_begin) / 1000 <= unix && unix < Date.parse(b.window_end) / 1000 &&
          b.measure === 'footprint') ++right;
      }
      check(right === 4, `zephalor-grid's footprint bands follow the clock (${right} of 4)`);
      clean(sg, 'the plume\'s page with its footprints');
      await pg.close();
    }
    // The screenshot of the README: the plume at noon, a zoom out from its region.
    if (args.shots) {
      await pl.setViewport({ width: 1000, height: 640 });
      await pl.evaluate((T) => { zephalorViewer.setTime(T); const [w, s, e, n] = zephalorViewer.meta.region;
        zephalorViewer.setView((w + e) / 2, (s + n) / 2 - 0.1, 8.6); }, ptimes[Math.floor(ptimes.length * 0.55)] - pstart);
      await pl.screenshot({ path: path.join(args.shots, 'tracks_page.png') });
    }
    await pl.close();
  }

  // --- a phone's screen ---------------------------------------------------------------
  {
    const { page: phone, seen: s2 } = await open('example.html', { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    const fits = await phone.evaluate(() => ['#panel', '#legend'].every((q) => {
      const r = document.querySelector(q).getBoundingClientRect();
      return r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
    }) && document.scrollingElement.scrollWidth <= innerWidth);
    check(fits, 'on a phone the controls and the legend fit the screen');
    check(await phone.evaluate(() => document.getElementById('legend-body').hidden), 'on a phone the legend starts folded');
    const t0p = await phone.evaluate(() => zephalorViewer.time());
    await phone.tap('#play');
    await new Promise((res) => setTimeout(res, 300));
    await phone.tap('#play');
    check(await phone.evaluate(() => zephalorViewer.time()) > t0p, 'on a phone a tap plays');
    clean(s2, 'the page on a phone');
    await phone.close();
  }

  // --- hostile names and comments -----------------------------------------------------
  {
    execFileSync(args.trackgen, ['-o', 'hostile.dat', '--sources', '4', '--groups', '12', '--records', '4',
      '--comments', '1', '--proj', 'LCC'], { cwd: work });
    const file = path.join(work, 'hostile.dat');
    const bytes = fs.readFileSync(file);
    const put = (find, text, width, last = false) => {
      const at = last ? bytes.lastIndexOf(Buffer.from(find, 'latin1')) : bytes.indexOf(Buffer.from(find, 'latin1'));
      if (at < 0) throw new Error(`no '${find}' in the generated track file`);
      const b = Buffer.alloc(width, 0x20);
      Buffer.from(text, 'latin1').copy(b);
      b.copy(bytes, at);
    };
    put('STACK001', '</script><b>x', 16);
    put('STACK002', '<svg onload=f()>', 16);
    put('STACK003', '"q\'&amp;\u00ff\u00fe\u00e9', 16);
    // The dataset's label (64 bytes) and its comment (132 bytes) both begin so.
    const comment = 'Synthetic';
    put(comment, '<b>label</b><!--', 64);
    put(comment, '<img src=x onerror=alert(1)></script><script>alert(2)</script>\u00ff', 132, true);
    fs.writeFileSync(file, bytes);
    const hp = puffsOf('hostile.dat', 'hostile');
    gis('hostile.dat', 'hostile.html', '--overwrite');
    const { page: h, seen: s3 } = await open('hostile.html');
    const names = await h.$$eval('#sources .zv-name', (e) => e.map((x) => x.textContent));
    const expected = [...new Set(hp.map((p) => p.source))];
    check(expected.every((n) => names.includes(n)) && names.some((n) => n.includes('</SCRIPT>')),
      `the legend shows the names as written (${JSON.stringify(names)})`);
    check(await h.evaluate(() => document.querySelectorAll('#legend b, #legend svg, #legend img, #record img, body > b, body > img, script:not([type]) ~ script:not([type])').length === 0 &&
      document.querySelectorAll('script').length === 3), 'no element of the names or the comment is made');
    {
      await h.evaluate(() => { document.getElementById('about').open = true; });
      const about = await h.evaluate(() => document.getElementById('about-text').textContent);
      check(about.includes('<img src=x onerror=alert(1)></script><script>alert(2)</script>\u00ff') &&
        about.includes('<b>label</b><!--'), `the label and the comment show as written (${JSON.stringify(about)})`);
    }
    // The record panel of a hostile name.
    const hs = await h.evaluate(() => zephalorViewer.sources());
    const first = hp.find((p) => p.source.includes('</SCRIPT>'));
    const hi = hs.find((s) => s.name === first.source).index;
    await h.evaluate((T) => zephalorViewer.setTime(T), first.records[0].t - (await h.evaluate(() => zephalorViewer.start)));
    const shownName = await h.evaluate((s, p) => {
      const q = zephalorViewer.puffScreenPosition(s, p);
      return q && zephalorViewer.recordAt(q.x, q.y);
    }, hi, first.puff);
    check(shownName && shownName.source === first.source, `the record panel shows the name as written (${shownName && shownName.source})`);
    check(await h.evaluate(() => !window.__hostile), 'no script of the names ran');
    clean(s3, 'the page of hostile names');
    // Had markup got in, the policy would still refuse its inline script and handlers.
    const ran = await h.evaluate(async () => {
      const d = document.createElement('div');
      d.innerHTML = '<img src="data:," onerror="window.__ran = 1">';
      const sc = document.createElement('script');
      sc.textContent = 'window.__ran = 2';
      document.body.append(d, sc);
      await new Promise((res) => setTimeout(res, 200));
      return window.__ran;
    });
    check(ran === undefined && s3.errors.some((e) => e.includes('Content Security Policy')),
      `the policy refuses inline scripts and handlers (${ran})`);
    await h.close();
  }

  // --- a page without a track record -------------------------------------------------
  {
    execFileSync(args.trackgen, ['-o', 'empty.dat', '--sources', '2', '--groups', '3', '--records', '0'], { cwd: work });
    gis('empty.dat', 'empty.html', '--overwrite');
    const { page: e, seen: s5 } = await open('empty.html');
    check(await e.evaluate(() => zephalorViewer.visibleCount() === 0 && zephalorViewer.clockText() === 'no track records'),
      'a page without a track record opens and says so');
    clean(s5, 'the page without a track record');
    await e.close();
  }

  // --- the grid layer ----------------------------------------------------------------
  {
    const [w, s, e, n] = await (async () => {
      const q = JSON.parse(fs.readFileSync(path.join(work, 'example_points.geojson'), 'utf8')).features.map((f) => f.geometry.coordinates);
      return [Math.min(...q.map((c) => c[0])), Math.min(...q.map((c) => c[1])), Math.max(...q.map((c) => c[0])), Math.max(...q.map((c) => c[1]))];
    })();
    const nx = 20, ny = 16;
    const cells = [];
    for (let j = 0; j < ny; ++j) cells.push(Array.from({ length: nx }, (_, i) => (i + j) % 5).join(' '));
    fs.writeFileSync(path.join(work, 'grid.asc'), `ncols ${nx}\nnrows ${ny}\nxllcorner ${w}\nyllcorner ${s}\ncellsize ${Math.max((e - w) / nx, (n - s) / ny)}\nNODATA_value -1\n${cells.join('\n')}\n`);
    const iso0 = new Date(times[0] * 1000).toISOString().slice(0, 19) + 'Z';
    const isoM = new Date(times[Math.floor(times.length / 2)] * 1000).toISOString().slice(0, 19) + 'Z';
    const isoE = new Date((times[times.length - 1] + 1) * 1000).toISOString().slice(0, 19) + 'Z';
    const band = (k, b, en) => `<VRTRasterBand dataType="Float32" band="${k}"><Description>puff count ${k}</Description>
<Metadata><MDI key="measure">count</MDI><MDI key="source">ALL</MDI><MDI key="window_begin">${b}</MDI><MDI key="window_end">${en}</MDI><MDI key="units">1</MDI><MDI key="normalisation">none</MDI></Metadata>
<SimpleSource><SourceFilename relativeToVRT="1">grid.asc</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>`;
    fs.writeFileSync(path.join(work, 'grid.vrt'), `<VRTDataset rasterXSize="${nx}" rasterYSize="${ny}"><SRS>EPSG:4326</SRS>
<GeoTransform>${w}, ${Math.max((e - w) / nx, (n - s) / ny)}, 0, ${s + ny * Math.max((e - w) / nx, (n - s) / ny)}, 0, ${-Math.max((e - w) / nx, (n - s) / ny)}</GeoTransform>
${band(1, iso0, isoM)}${band(2, isoM, isoE)}</VRTDataset>`);
    execFileSync('gdal_translate', ['-q', '-of', 'GTiff', 'grid.vrt', 'grid.tif'], { cwd: work });
    gis(args.track, 'grid.html', '--grid', 'grid.tif', '--overwrite');
    const { page: g, seen: s4 } = await open('grid.html');
    const bandAt = async (unix) => g.evaluate((T) => { zephalorViewer.setTime(T); return zephalorViewer.gridBand(); }, unix - start);
    const b0 = await bandAt(times[0]), b1 = await bandAt(times[times.length - 1]);
    check(b0 === 0 && b1 === 1, `the grid layer shows the band of the clock's window (${b0}, ${b1})`);
    check(await g.evaluate(() => document.querySelectorAll('.leaflet-image-layer').length === 1 &&
      document.getElementById('grid-name').textContent === 'puff count 2'), 'the grid band is laid over the map with its description');
    await g.evaluate(() => document.getElementById('grid-on').click());
    check(await g.evaluate(() => document.querySelectorAll('.leaflet-image-layer').length === 0), 'the grid layer can be hidden');
    clean(s4, 'the page with a grid');
    await g.close();
  }
} catch (e) {
  ++failures;
  console.log('FAIL: ' + (e && e.stack || e));
} finally {
  await browser.close();
}
console.log(failures === 0 ? 'every check passed' : `${failures} checks failed`);
process.exit(failures === 0 ? 0 : 1);
