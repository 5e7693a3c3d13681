// The viewer of the pages zephalor-gis writes: the track records decoded from the page,
// the puffs drawn over a Leaflet map of coasts, lakes and borders, the clock, the legend,
// the record of a clicked puff and the optional grid layer. Every text from the track file
// reaches the document as text (textContent), never as markup.
(function () {
  'use strict';

  const EARTH_RADIUS = 6378137; // of the web map's sphere (EPSG:3857)
  const TAIL = 8;               // positions in a puff's tail
  const MIN_RADIUS = 1.5;       // px: a circle smaller than this is drawn this size
  const SPEEDS = [1, 10, 60, 300, 900, 3600, 4 * 3600, 24 * 3600, 7 * 24 * 3600];

  const meta = JSON.parse(document.getElementById('zephalor-meta').textContent);
  const $ = (id) => document.getElementById(id);

  // --- the data --------------------------------------------------------------------------

  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text.replace(/\s+/g, ''));
    const s = atob(text.replace(/\s+/g, ''));
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
    return out;
  }

  async function inflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // A column written by the page writer: four byte planes of zigzag differences within runs.
  function column(bytes, name, starts) {
    const [at, n] = meta.layout[name];
    const out = new Int32Array(n);
    const b0 = at, b1 = at + n, b2 = at + 2 * n, b3 = at + 3 * n;
    let prev = 0, run = 0;
    const runs = starts ? starts.length : 0;
    for (let i = 0; i < n; ++i) {
      if (run < runs && starts[run] === i) {
        prev = 0;
        while (run < runs && starts[run] === i) ++run;
      }
      const z = (bytes[b0 + i] | (bytes[b1 + i] << 8) | (bytes[b2 + i] << 16) | (bytes[b3 + i] << 24)) >>> 0;
      prev = (prev + ((z >>> 1) ^ -(z & 1))) | 0;
      out[i] = prev;
    }
    return out;
  }

  function raw(bytes, name) {
    const [at, n] = meta.layout[name];
    const out = new Int32Array(n);
    for (let i = 0; i < n; ++i) {
      const j = at + 4 * i;
      out[i] = bytes[j] | (bytes[j + 1] << 8) | (bytes[j + 2] << 16) | (bytes[j + 3] << 24);
    }
    return out;
  }

  const asFloat = (ints) => new Float32Array(ints.buffer);

  function decode(bytes) {
    const table = raw(bytes, 'puffs');
    const P = table.length / 3;
    const puffSource = new Int32Array(P), puffNumber = new Int32Array(P);
    const first = new Uint32Array(P + 1);
    for (let p = 0; p < P; ++p) {
      puffSource[p] = table[3 * p];
      puffNumber[p] = table[3 * p + 1];
      first[p] = table[3 * p + 2];
    }
    const N = meta.layout.t[1];
    first[P] = N;
    const starts = first.subarray(0, P);
    const d = {
      P, N, puffSource, puffNumber, first,
      t: column(bytes, 't', starts),
      lon: column(bytes, 'lon', starts),
      lat: column(bytes, 'lat', starts),
      x: asFloat(column(bytes, 'x', starts)),
      y: asFloat(column(bytes, 'y', starts)),
      sigmaY: asFloat(column(bytes, 'sigma_y', starts)),
      sigmaZ: asFloat(column(bytes, 'sigma_z', starts)),
      age: asFloat(column(bytes, 'age', starts)),
      z: asFloat(column(bytes, 'z', starts)),
      zi: asFloat(column(bytes, 'zi', starts)),
      code: column(bytes, 'code', starts),
    };
    // Positions on the web map's world square (0 to 1), and sigma_y in the same measure.
    d.mx = new Float64Array(N);
    d.my = new Float64Array(N);
    d.mr = new Float64Array(N);
    let tEnd = 0;
    for (let i = 0; i < N; ++i) {
      const lon = d.lon[i] * 1e-6, lat = d.lat[i] * 1e-6 * Math.PI / 180;
      d.mx[i] = lon / 360 + 0.5;
      d.my[i] = 0.5 - Math.log(Math.tan(Math.PI / 4 + lat / 2)) / (2 * Math.PI);
      d.mr[i] = d.sigmaY[i] * meta.sigma_metres / (2 * Math.PI * EARTH_RADIUS * Math.cos(lat));
      if (d.t[i] > tEnd) tEnd = d.t[i];
    }
    d.tEnd = tEnd;
    // Each source's puffs.
    d.sourcePuffs = meta.sources.map(() => []);
    for (let p = 0; p < P; ++p) {
      const s = puffSource[p];
      if (s >= 0 && s < d.sourcePuffs.length) d.sourcePuffs[s].push(p);
    }
    d.sourcePuffs = d.sourcePuffs.map((a) => Int32Array.from(a));
    d.cursor = new Uint32Array(P);
    for (let p = 0; p < P; ++p) d.cursor[p] = first[p];
    d.base = {
      kinds: raw(bytes, 'base_kinds'),
      starts: Uint32Array.from(raw(bytes, 'base_starts')),
    };
    d.base.lon = column(bytes, 'base_lon', d.base.starts);
    d.base.lat = column(bytes, 'base_lat', d.base.starts);
    if (meta.grid) d.grid = asFloat(raw(bytes, 'grid'));
    return d;
  }

  // --- texts ---------------------------------------------------------------------------

  function float32Text(v) {
    if (!Number.isFinite(v)) return String(v);
    for (let p = 1; p <= 9; ++p) {
      const s = Number(v.toPrecision(p));
      if (Math.fround(s) === v) return String(s);
    }
    return String(v);
  }

  // With --local-time the times are the header's local times, of no zone: the clock says so.
  function timeText(offset, local) {
    if (meta.local_only) {
      const iso = new Date((meta.start + offset) * 1000).toISOString();
      return iso.slice(0, 10) + ' ' + iso.slice(11, 19) + ' local';
    }
    const ms = (meta.start + offset + (local ? meta.zone_minutes * 60 : 0)) * 1000;
    const iso = new Date(ms).toISOString();
    return iso.slice(0, 10) + ' ' + iso.slice(11, 19) + (local ? ' ' + (meta.zone || 'local') : ' UTC');
  }

  // --- the state -----------------------------------------------------------------------

  let data = null, map = null, canvas = null, ctx = null;
  let time = 0, playing = false, speed = 60, local = false, lastTick = 0;
  let visibleSources = meta.sources.map((s) => s.chosen);
  let drawn = 0, drawQueued = false;
  const frames = { times: [], draws: [] };
  let gridLayer = null, gridBand = -1, gridUrls = [], gridOn = true;

  // The puff p at time T: the index of its latest record at or before T, or -1 when T is
  // outside its records' times.
  function recordAt(p, T) {
    const f = data.first[p], l = data.first[p + 1] - 1;
    const t = data.t;
    if (T < t[f] || T > t[l]) return -1;
    let j = data.cursor[p];
    if (j < f || j > l) j = f;
    while (j < l && t[j + 1] <= T) ++j;
    while (j > f && t[j] > T) --j;
    data.cursor[p] = j;
    return j;
  }

  // The world-square position and radius of puff p at T (between its records, linearly).
  function placeAt(p, T, j, out) {
    const l = data.first[p + 1] - 1;
    if (j < l && data.t[j] < T) {
      const k = j + 1, f = (T - data.t[j]) / (data.t[k] - data.t[j]);
      out[0] = data.mx[j] + f * (data.mx[k] - data.mx[j]);
      out[1] = data.my[j] + f * (data.my[k] - data.my[j]);
      out[2] = data.mr[j] + f * (data.mr[k] - data.mr[j]);
    } else {
      out[0] = data.mx[j];
      out[1] = data.my[j];
      out[2] = data.mr[j];
    }
    return out;
  }

  // The web map's world size in px and the world position of the map's top left corner.
  function frame() {
    const zoom = map.getZoom();
    const world = 256 * Math.pow(2, zoom);
    const origin = map.getPixelOrigin();
    const pane = map.containerPointToLayerPoint([0, 0]);
    return { world, left: origin.x + pane.x, top: origin.y + pane.y, zoom };
  }

  // The puffs are drawn by the page's own code into a pixel buffer, put on the canvas once
  // a frame: a browser without a GPU rasterises canvas paths of ten thousand circles and
  // their tails at a few frames a second, and this at thirty and more. The buffer holds
  // premultiplied colours (source-over is then a multiply and an add), turned into the
  // canvas's pixels over the part drawn on.
  let image = null, pixels = null, acc = null, W = 0, H = 0, ratio = 1;
  let dirty = null; // the rows and columns drawn on: [x0, y0, x1, y1]
  const rgb = meta.sources.map((s) => [1, 3, 5].map((k) => parseInt(s.colour.slice(k, k + 2), 16) / 255));

  function resizeCanvas() {
    const size = map.getSize();
    ratio = window.devicePixelRatio || 1;
    W = Math.max(1, Math.round(size.x * ratio));
    H = Math.max(1, Math.round(size.y * ratio));
    canvas.width = W;
    canvas.height = H;
    canvas.style.width = size.x + 'px';
    canvas.style.height = size.y + 'px';
    image = ctx.createImageData(W, H);
    pixels = image.data;
    acc = new Float32Array(4 * W * H);
    shown = null;
    masks = new Map();
  }

  function touch(x0, y0, x1, y1) {
    if (!dirty) dirty = [x0, y0, x1, y1];
    else {
      if (x0 < dirty[0]) dirty[0] = x0;
      if (y0 < dirty[1]) dirty[1] = y0;
      if (x1 > dirty[2]) dirty[2] = x1;
      if (y1 > dirty[3]) dirty[3] = y1;
    }
  }

  // Colour c (0 to 1) with opacity a over pixel i of buffer A, source-over.
  function blend(A, i, c, a) {
    const j = 4 * i, k = 1 - a;
    A[j] = c[0] * a + A[j] * k;
    A[j + 1] = c[1] * a + A[j + 1] * k;
    A[j + 2] = c[2] * a + A[j + 2] * k;
    A[j + 3] = a + A[j + 3] * k;
  }

  // The opacity of a circle of radius r at distance d from its centre: the fill (opacity
  // fill, its rim smoothed over a px), under the outline (opacity edge, about one px wide).
  function opacity(d, r, fill, edge) {
    const cover = Math.min(1, Math.max(0, r + 0.5 - d)), ring = Math.min(1, Math.max(0, 1.5 - 2 * Math.abs(d - r)));
    const f = fill * cover;
    return f + edge * ring * (1 - f);
  }

  // A circle of radius r about (cx, cy), device px, near the canvas's edges or too large
  // for a mask. Inside r - 0.75 only the fill.
  function disc(cx, cy, r, c, fill, edge) {
    const A = acc, Wd = W, Hd = H;
    const y0 = Math.max(0, Math.floor(cy - r - 0.75)), y1 = Math.min(Hd - 1, Math.ceil(cy + r + 0.75));
    if (y0 > y1 || cx + r + 1 < 0 || cx - r - 1 >= Wd) return;
    const ro = r + 0.75;
    const rf = c[0] * fill, gf = c[1] * fill, bf = c[2] * fill, kf = 1 - fill;
    const ri = r - 0.75;
    let xa = Wd, xb = -1;
    for (let y = y0; y <= y1; ++y) {
      const dy = y + 0.5 - cy, half = Math.sqrt(Math.max(0, ro * ro - dy * dy));
      const x0 = Math.max(0, Math.floor(cx - half)), x1 = Math.min(Wd - 1, Math.ceil(cx + half));
      if (x0 < xa) xa = x0;
      if (x1 > xb) xb = x1;
      // The inside of the row: pixel centres nearer than r - 0.75.
      let i0 = x1 + 1, i1 = x1;
      if (ri > 0 && Math.abs(dy) < ri) {
        const ih = Math.sqrt(ri * ri - dy * dy);
        i0 = Math.max(x0, Math.ceil(cx - ih - 0.5));
        i1 = Math.min(x1, Math.floor(cx + ih - 0.5));
      }
      const row = y * Wd;
      for (let x = x0; x <= x1; ++x) {
        if (x === i0 && i0 <= i1) {
          for (let j = 4 * (row + i0), e = 4 * (row + i1); j <= e; j += 4) {
            A[j] = rf + A[j] * kf;
            A[j + 1] = gf + A[j + 1] * kf;
            A[j + 2] = bf + A[j + 2] * kf;
            A[j + 3] = fill + A[j + 3] * kf;
          }
          x = i1;
          continue;
        }
        const dx = x + 0.5 - cx, a = opacity(Math.sqrt(dx * dx + dy * dy), r, fill, edge);
        if (a > 0.004) blend(A, row + x, c, a);
      }
    }
    if (xa <= xb) touch(xa, y0, xb, y1);
  }

  // Circles up to PATH_RADIUS away from the edges come from masks, made once per radius and
  // position within a pixel (to 1/8 and 1/4 px below 12 px, to 1/2 px above): each
  // pixel's offset and opacity. Larger circles are canvas paths.
  const PATH_RADIUS = 48; // device px
  let masks = new Map();

  // r8: the radius in 1/8 px; fx, fy: the centre's place in its pixel in 1/4 px.
  function mask(r8, fx, fy, fill, edge) {
    const key = (r8 * 4 + fx) * 4 + fy;
    let m = masks.get(key);
    if (m) return m;
    const rr = r8 / 8, cx = fx / 4, cy = fy / 4, ro = rr + 0.75;
    const offsets = [], alphas = [];
    for (let y = Math.floor(cy - ro); y <= Math.ceil(cy + ro); ++y) {
      for (let x = Math.floor(cx - ro); x <= Math.ceil(cx + ro); ++x) {
        const dx = x + 0.5 - cx, dy = y + 0.5 - cy, a = opacity(Math.sqrt(dx * dx + dy * dy), rr, fill, edge);
        if (a > 0.004) {
          offsets.push(y * W + x);
          alphas.push(a);
        }
      }
    }
    m = { offsets: Int32Array.from(offsets), alphas: Float32Array.from(alphas), reach: Math.ceil(ro) + 1 };
    masks.set(key, m);
    return m;
  }

  function maskDisc(cx, cy, r, c, fill, edge) {
    const ix = Math.floor(cx), iy = Math.floor(cy), fine = r < 12;
    const sub = (f) => (fine ? Math.min(3, Math.floor(f * 4 + 0.5)) : 2 * Math.min(1, Math.floor(f * 2 + 0.5)));
    const m = mask(fine ? Math.round(r * 8) : 4 * Math.round(r * 2), sub(cx - ix), sub(cy - iy), fill, edge);
    if (ix - m.reach < 0 || iy - m.reach < 0 || ix + m.reach >= W || iy + m.reach >= H) return false;
    const A = acc, base = iy * W + ix, off = m.offsets, al = m.alphas, c0 = c[0], c1 = c[1], c2 = c[2];
    for (let k = 0; k < off.length; ++k) {
      const j = 4 * (base + off[k]), a = al[k], q = 1 - a;
      A[j] = c0 * a + A[j] * q;
      A[j + 1] = c1 * a + A[j + 1] * q;
      A[j + 2] = c2 * a + A[j + 2] * q;
      A[j + 3] = a + A[j + 3] * q;
    }
    touch(ix - m.reach, iy - m.reach, ix + m.reach, iy + m.reach);
    return true;
  }

  // A line from (x0, y0) to (x1, y1), device px, one px wide, with opacity a.
  function line(x0, y0, x1, y1, c, a) {
    const A = acc, Wd = W, Hd = H;
    if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= Wd && x1 >= Wd) || (y0 >= Hd && y1 >= Hd)) return;
    const n = Math.ceil(Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0)));
    if (n > 4 * (Wd + Hd)) return; // runs far off the map: not a tail one sees
    const sx = n > 0 ? (x1 - x0) / n : 0, sy = n > 0 ? (y1 - y0) / n : 0;
    for (let k = n > 0 ? 1 : 0; k <= n; ++k) {
      const x = Math.floor(x0 + sx * k), y = Math.floor(y0 + sy * k);
      if (x >= 0 && x < Wd && y >= 0 && y < Hd) blend(A, y * Wd + x, c, a);
    }
    touch(Math.max(0, Math.floor(Math.min(x0, x1))), Math.max(0, Math.floor(Math.min(y0, y1))),
      Math.min(Wd - 1, Math.floor(Math.max(x0, x1))), Math.min(Hd - 1, Math.floor(Math.max(y0, y1))));
  }

  // The buffer's part drawn on into the canvas's pixels (unpremultiplied, one 32-bit word
  // a pixel, little-endian RGBA), then cleared; the part of the frame before is cleared.
  let shown = null;
  function present() {
    const words = new Uint32Array(pixels.buffer);
    if (shown) for (let y = shown[1]; y <= shown[3]; ++y) words.fill(0, y * W + shown[0], y * W + shown[2] + 1);
    if (dirty) {
      const [x0, y0, x1, y1] = dirty;
      for (let y = y0; y <= y1; ++y) {
        for (let i = y * W + x0, e = y * W + x1; i <= e; ++i) {
          const j = 4 * i, a = acc[j + 3];
          if (a > 0) {
            const m = 255 / a;
            words[i] = (((a * 255 + 0.5) << 24) | ((acc[j + 2] * m + 0.5) << 16) | ((acc[j + 1] * m + 0.5) << 8) |
              (acc[j] * m + 0.5)) >>> 0;
            acc[j] = acc[j + 1] = acc[j + 2] = acc[j + 3] = 0;
          }
        }
      }
    }
    shown = dirty;
    dirty = null;
    ctx.putImageData(image, 0, 0);
  }

  function draw() {
    drawQueued = false;
    const started = performance.now();
    const v = frame();
    const pos = [0, 0, 0];
    const big = [];
    let count = 0;
    for (let s = 0; s < meta.sources.length; ++s) {
      if (!visibleSources[s]) continue;
      const puffs = data.sourcePuffs[s];
      const c = rgb[s];
      for (let q = 0; q < puffs.length; ++q) {
        const p = puffs[q];
        const j = recordAt(p, time);
        if (j < 0) continue;
        ++count;
        placeAt(p, time, j, pos);
        const cx = (pos[0] * v.world - v.left) * ratio, cy = (pos[1] * v.world - v.top) * ratio;
        const r = Math.max(pos[2] * v.world, MIN_RADIUS) * ratio;
        // The tail: back through the puff's earlier records, fading.
        let px = cx, py = cy;
        const f = data.first[p];
        for (let a = 0, k = data.t[j] < time ? j : j - 1; a < TAIL && k >= f; ++a, --k) {
          const qx = (data.mx[k] * v.world - v.left) * ratio, qy = (data.my[k] * v.world - v.top) * ratio;
          line(px, py, qx, qy, c, 0.7 * (TAIL - a) / TAIL);
          px = qx;
          py = qy;
        }
        if (r > PATH_RADIUS) {
          if (cx + r >= 0 && cy + r >= 0 && cx - r < W && cy - r < H) {
            big[s] = big[s] || new Path2D();
            big[s].moveTo(cx + r, cy);
            big[s].arc(cx, cy, r, 0, 2 * Math.PI);
          }
        } else if (!maskDisc(cx, cy, r, c, 0.25, 0.9)) {
          disc(cx, cy, r, c, 0.25, 0.9);
        }
      }
    }
    present();
    // Large circles as canvas paths over the buffer: filling them pixel by pixel would cost
    // their area, and a zoomed-in plume has many.
    big.forEach((path, s) => {
      ctx.fillStyle = ctx.strokeStyle = meta.sources[s].colour;
      ctx.globalAlpha = 0.25;
      ctx.fill(path);
      ctx.globalAlpha = 0.9;
      ctx.lineWidth = 1;
      ctx.stroke(path);
    });
    ctx.globalAlpha = 1;
    drawn = count;
    if (playing) frames.draws.push(performance.now() - started);
    $('count').textContent = count + (count === 1 ? ' puff' : ' puffs');
    $('clock').textContent = data.N > 0 ? timeText(time, local) : 'no track records';
    $('slider').value = String(Math.round(time));
    showGridBand();
  }

  function redraw() {
    if (!drawQueued) {
      drawQueued = true;
      requestAnimationFrame(() => { if (drawQueued) draw(); });
    }
  }

  // --- playing -------------------------------------------------------------------------

  function tick(now) {
    if (!playing) return;
    frames.times.push(now);
    if (lastTick) time = Math.min(data.tEnd, time + (now - lastTick) / 1000 * speed);
    lastTick = now;
    draw();
    if (time >= data.tEnd) pause();
    else requestAnimationFrame(tick);
  }

  function play() {
    if (playing) return;
    if (time >= data.tEnd) time = 0;
    playing = true;
    lastTick = 0;
    frames.times = [];
    frames.draws = [];
    $('play').textContent = '\u23F8';
    $('play').setAttribute('aria-label', 'Pause');
    requestAnimationFrame(tick);
  }

  function pause() {
    playing = false;
    $('play').textContent = '\u25B6';
    $('play').setAttribute('aria-label', 'Play');
  }

  function setTime(T) {
    time = Math.max(0, Math.min(data.tEnd, Number(T)));
    draw();
  }

  // --- the legend, the record ---------------------------------------------------------

  function buildLegend() {
    const list = $('sources');
    meta.sources.forEach((s, i) => {
      if (!s.chosen) return;
      const li = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = true;
      box.dataset.source = String(i);
      box.addEventListener('change', () => { visibleSources[i] = box.checked; draw(); });
      const swatch = document.createElement('span');
      swatch.className = 'zv-swatch';
      swatch.style.background = s.colour;
      const name = document.createElement('span');
      name.className = 'zv-name';
      name.textContent = s.name;
      const count = document.createElement('span');
      count.className = 'zv-puffs';
      count.textContent = '(' + data.sourcePuffs[i].length + ')';
      label.append(box, swatch, name, count);
      li.append(label);
      list.append(li);
    });
    $('legend-toggle').addEventListener('click', () => {
      const body = $('legend-body');
      body.hidden = !body.hidden;
      $('legend-toggle').setAttribute('aria-expanded', String(!body.hidden));
    });
    const about = [meta.track, meta.dataset + ' ' + meta.version, meta.label, meta.comment,
      meta.records + ' track records, ' + meta.puffs + ' puffs', 'Map: ' + meta.library + ', GSHHG'];
    $('about-text').textContent = about.filter((s) => s && s.trim()).join('\n');
    if (window.matchMedia('(max-width: 600px)').matches) {
      $('legend-body').hidden = true;
      $('legend-toggle').setAttribute('aria-expanded', 'false');
    }
  }

  // The live puff drawn at container point (x, y), the smallest circle holding it (or the
  // nearest centre within 8 px); null when none.
  function puffAtPoint(x, y) {
    const v = frame(), pos = [0, 0, 0];
    let best = null;
    for (let s = 0; s < meta.sources.length; ++s) {
      if (!visibleSources[s]) continue;
      for (const p of data.sourcePuffs[s]) {
        const j = recordAt(p, time);
        if (j < 0) continue;
        placeAt(p, time, j, pos);
        const dx = pos[0] * v.world - v.left - x, dy = pos[1] * v.world - v.top - y;
        const d = Math.hypot(dx, dy), r = Math.max(pos[2] * v.world, 8);
        if (d <= r && (!best || r < best.r || (r === best.r && d < best.d))) best = { p, j, r, d };
      }
    }
    return best;
  }

  function recordFields(p, j) {
    const s = meta.sources[data.puffSource[p]];
    const u = meta.units ? ' ' + meta.units.toLowerCase() : '';
    return [
      ['source', s.name], ['puff', String(data.puffNumber[p])],
      ['time', timeText(data.t[j], false)], ['local time', timeText(data.t[j], true)],
      ['x', float32Text(data.x[j]) + u], ['y', float32Text(data.y[j]) + u],
      ['longitude', (data.lon[j] * 1e-6).toFixed(6)], ['latitude', (data.lat[j] * 1e-6).toFixed(6)],
      ['sigma_y', float32Text(data.sigmaY[j]) + u], ['sigma_z', float32Text(data.sigmaZ[j]) + ' m'],
      ['age', float32Text(data.age[j]) + ' s'], ['z', float32Text(data.z[j]) + ' m'],
      ['zi', float32Text(data.zi[j]) + ' m'], ['code', String(data.code[j])],
    ];
  }

  function showRecord(hit) {
    const box = $('record'), table = $('record-table');
    table.replaceChildren();
    if (!hit) {
      box.hidden = true;
      return null;
    }
    const fields = recordFields(hit.p, hit.j);
    for (const [k, v] of fields) {
      const tr = document.createElement('tr');
      const a = document.createElement('td'), b = document.createElement('td');
      a.textContent = k;
      b.textContent = v;
      tr.append(a, b);
      table.append(tr);
    }
    box.hidden = false;
    return Object.fromEntries(fields);
  }

  // --- the base map and the grid --------------------------------------------------------

  function addBaseMap() {
    const b = data.base, renderer = L.canvas({ padding: 0.5 });
    const styles = {
      1: { color: '#5b6770', weight: 1 }, 2: { color: '#3a7ab8', weight: 1 },
      3: { color: '#5b6770', weight: 0.8 }, 4: { color: '#3a7ab8', weight: 0.8 },
      10: { color: '#8a8178', weight: 1, dashArray: '5 3' },
      11: { color: '#b3aaa2', weight: 0.8, dashArray: '2 3' },
    };
    const byKind = new Map();
    for (let l = 0; l < b.starts.length; ++l) {
      const from = b.starts[l], to = l + 1 < b.starts.length ? b.starts[l + 1] : b.lon.length;
      const line = [];
      for (let i = from; i < to; ++i) line.push([b.lat[i] * 1e-6, b.lon[i] * 1e-6]);
      const k = b.kinds[l];
      if (!byKind.has(k)) byKind.set(k, []);
      byKind.get(k).push(line);
    }
    for (const [k, lines] of byKind) {
      L.polyline(lines, Object.assign({ renderer, interactive: false, opacity: 0.9 }, styles[k] || styles[1])).addTo(map);
    }
  }

  // Viridis, from five of its colours.
  const RAMP = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
  function ramp(f) {
    const x = Math.max(0, Math.min(1, f)) * (RAMP.length - 1);
    const i = Math.min(RAMP.length - 2, Math.floor(x)), g = x - i;
    return RAMP[i].map((c, k) => Math.round(c + g * (RAMP[i + 1][k] - c)));
  }

  function gridRange() {
    let hi = 0;
    for (const b of meta.grid.bands) if (b.max !== null && b.max > hi) hi = b.max;
    return hi > 0 ? hi : 1;
  }

  function gridImage(band) {
    if (gridUrls[band]) return gridUrls[band];
    const g = meta.grid, n = g.width * g.height, hi = gridRange();
    const c = document.createElement('canvas');
    c.width = g.width;
    c.height = g.height;
    const cx = c.getContext('2d'), img = cx.createImageData(g.width, g.height);
    for (let i = 0; i < n; ++i) {
      // Three decades below the largest value, on a logarithmic scale; less is not drawn.
      const v = data.grid[band * n + i];
      if (!(v >= hi * 1e-3)) continue;
      const [r, gg, b] = ramp(1 + Math.log10(v / hi) / 3);
      img.data[4 * i] = r;
      img.data[4 * i + 1] = gg;
      img.data[4 * i + 2] = b;
      img.data[4 * i + 3] = 200;
    }
    cx.putImageData(img, 0, 0);
    gridUrls[band] = c.toDataURL('image/png');
    return gridUrls[band];
  }

  // The band shown at the current time: the one whose window holds it, else the first.
  function bandAt(T) {
    const bands = meta.grid.bands;
    for (let b = 0; b < bands.length; ++b)
      if (bands[b].from !== null && T >= bands[b].from && T < bands[b].to) return b;
    return bands.every((b) => b.from === null) ? 0 : -1;
  }

  function showGridBand() {
    if (!meta.grid) return;
    const band = gridOn ? bandAt(time) : -1;
    if (band === gridBand) return;
    gridBand = band;
    if (gridLayer) {
      gridLayer.remove();
      gridLayer = null;
    }
    const g = meta.grid, [w, s, e, n] = g.bounds;
    if (band >= 0) {
      gridLayer = L.imageOverlay(gridImage(band), [[s, w], [n, e]], { opacity: 0.65, interactive: false }).addTo(map);
      const b = g.bands[band];
      $('grid-name').textContent = b.description ||
        [b.measure, b.units ? '(' + b.units + ')' : '', b.window_begin ? b.window_begin + ' to ' + b.window_end : '']
          .filter(Boolean).join(' ');
    }
  }

  function setupGrid() {
    if (!meta.grid) return;
    $('grid-box').hidden = false;
    $('grid-on').addEventListener('change', () => { gridOn = $('grid-on').checked; showGridBand(); });
    const stops = RAMP.map((c) => 'rgb(' + c.join(',') + ')').join(',');
    $('grid-scale').style.background = 'linear-gradient(to right,' + stops + ')';
    $('grid-scale').title = 'logarithmic, ' + gridRange() / 1000 + ' to ' + gridRange();
  }

  // --- start ---------------------------------------------------------------------------

  function setupControls() {
    const slider = $('slider');
    slider.max = String(data.tEnd);
    slider.addEventListener('input', () => { pause(); setTime(Number(slider.value)); });
    $('play').addEventListener('click', () => (playing ? pause() : play()));
    const sel = $('speed');
    const target = Math.max(1, data.tEnd / 60);
    let best = SPEEDS[0];
    for (const x of SPEEDS) {
      const o = document.createElement('option');
      o.value = String(x);
      o.textContent = x < 60 ? x + ' s/s' : x < 3600 ? x / 60 + ' min/s' : x < 86400 ? x / 3600 + ' h/s' : x / 86400 + ' d/s';
      sel.append(o);
      if (Math.abs(Math.log(x / target)) < Math.abs(Math.log(best / target))) best = x;
    }
    speed = best;
    sel.value = String(best);
    sel.addEventListener('change', () => { speed = Number(sel.value); });
    $('clock').addEventListener('click', () => { local = !local; draw(); });
    $('record-close').addEventListener('click', () => showRecord(null));
    document.addEventListener('keydown', (e) => {
      if (e.key === ' ' && e.target === document.body) {
        e.preventDefault();
        playing ? pause() : play();
      }
    });
  }

  function setupMap() {
    map = L.map('map', {
      zoomAnimation: false, fadeAnimation: false, markerZoomAnimation: false,
      zoomSnap: 0.25, attributionControl: false, worldCopyJump: false,
    });
    // Leaflet's own prefix holds an SVG with style attributes, which the policy refuses.
    L.control.attribution({ prefix: 'Leaflet' }).addAttribution('GSHHG').addTo(map);
    const [w, s, e, n] = meta.region;
    if (w <= e) map.fitBounds([[s, w], [n, e]], { padding: [40, 40], maxZoom: 12 });
    else map.setView([0, 0], 2);
    canvas = document.createElement('canvas');
    canvas.className = 'zv-canvas';
    map.getContainer().append(canvas);
    ctx = canvas.getContext('2d');
    resizeCanvas();
    map.on('move zoom viewreset', redraw);
    map.on('resize', () => { resizeCanvas(); draw(); });
    map.on('click', (e) => showRecord(puffAtPoint(e.containerPoint.x, e.containerPoint.y)));
  }

  async function start() {
    const text = document.getElementById('zephalor-data').textContent;
    data = decode(await inflate(fromBase64(text)));
    setupMap();
    addBaseMap();
    setupControls();
    buildLegend();
    setupGrid();
    // The first snapshot with a puff.
    time = data.N > 0 ? data.t.reduce((a, b) => Math.min(a, b), data.tEnd) : 0;
    draw();
    api.openedMs = performance.now();
  }

  // --- the interface for tests and scripts ----------------------------------------------

  const api = {
    meta,
    openedMs: null,
    // Times are seconds from `start` (seconds since 1970, UTC).
    get start() { return meta.start; },
    timeRange: () => [0, data.tEnd],
    time: () => time,
    setTime,
    play, pause,
    setSpeed: (x) => { speed = Number(x); },
    setLocalTime: (on) => { local = Boolean(on); draw(); },
    clockText: () => $('clock').textContent,
    sources: () => meta.sources.map((s, i) => ({ index: i, name: s.name, type: s.type, number: s.number,
      colour: s.colour, chosen: s.chosen, visible: visibleSources[i], puffs: data.sourcePuffs[i].length }))
      .filter((s) => s.chosen),
    setSourceVisible: (i, on) => {
      visibleSources[i] = Boolean(on);
      const box = document.querySelector('#sources input[data-source="' + Number(i) + '"]');
      if (box) box.checked = Boolean(on);
      draw();
    },
    visibleCount: () => drawn,
    // Where puff `puff` of source `source` (its index in the header's order) is drawn now:
    // the centre in CSS px of the viewport and the radius of sigma_y in px; null when it is
    // not live.
    puffScreenPosition: (source, puff) => {
      for (const p of data.sourcePuffs[source] || []) {
        if (data.puffNumber[p] !== puff) continue;
        const j = recordAt(p, time);
        if (j < 0) return null;
        const v = frame(), pos = placeAt(p, time, j, [0, 0, 0]);
        const rect = map.getContainer().getBoundingClientRect();
        return { x: rect.left + pos[0] * v.world - v.left, y: rect.top + pos[1] * v.world - v.top,
          r: pos[2] * v.world };
      }
      return null;
    },
    setView: (lon, lat, zoom) => { map.setView([lat, lon], zoom, { animate: false }); draw(); },
    view: () => {
      const c = map.getCenter(), v = frame(), rect = map.getContainer().getBoundingClientRect();
      return { lon: c.lng, lat: c.lat, zoom: v.zoom, world: v.world, left: v.left, top: v.top,
        rect: { left: rect.left, top: rect.top, width: rect.width, height: rect.height } };
    },
    // The record panel for the puff at viewport point (x, y), as a click shows it.
    recordAt: (x, y) => {
      const rect = map.getContainer().getBoundingClientRect();
      return showRecord(puffAtPoint(x - rect.left, y - rect.top));
    },
    gridBand: () => gridBand,
    frameStats: () => {
      const t = frames.times, n = t.length;
      const span = n > 1 ? t[n - 1] - t[0] : 0;
      const draws = frames.draws.slice().sort((a, b) => a - b);
      return { frames: n, seconds: span / 1000, fps: span > 0 ? (n - 1) / (span / 1000) : 0,
        drawMedianMs: draws.length ? draws[draws.length >> 1] : 0,
        drawMaxMs: draws.length ? draws[draws.length - 1] : 0, live: drawn };
    },
  };
  api.ready = start();
  window.zephalorViewer = api;
})();
