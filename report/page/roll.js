(function () {
  function parse(id) {
    var e = document.getElementById(id);
    return e ? JSON.parse(e.textContent) : null;
  }
  // The file as the card plays it, and where it keeps more, with V1.
  var sets = { plain: parse('roll-data'), v1: parse('roll-data-v1') };
  var data = sets.plain;
  var audio = document.getElementById('audio');
  var wavs = { plain: audio.getAttribute('src'), v1: null };
  var versions = document.getElementById('versions');
  if (versions) wavs.v1 = versions.getAttribute('data-v1-wav');
  // Renamed or moved, the page still plays the WAVs of its own name beside it.
  var own = location.pathname.split('/').pop();
  if (/\.html$/.test(own) && own !== document.body.getAttribute('data-page')) {
    wavs.plain = own.replace(/\.html$/, '.wav');
    wavs.v1 = own.replace(/\.html$/, '-v1.wav');
    audio.setAttribute('src', wavs.plain);
  }
  var LANE = 56, GAP = 6, TOP = 22;
  // How near a bar the pointer must be for the hover to name it, in pixels.
  var NEAR = 6;
  // The widest canvas browsers draw reliably.
  var WIDEST = 16384;
  var roll = document.getElementById('roll');
  var labels = document.getElementById('labels');
  var scroll = document.getElementById('scroll');
  var head = document.getElementById('playhead');
  var zoom = 1, pxPerUnit = 1;
  var names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  function noteName(c) {
    var n = Math.round(c / 100);
    return names[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }
  // A lane's pieces (report/page.cpp, packed_pieces), unpacked into columns:
  // from and to in the axis's units, pitch in cents (the PCM's: the
  // instrument), level in %, what the card makes of it, waveform, noise.
  function pieces(s) {
    var max = s.length, r = packed(s);
    var p = { n: 0, from: new Float64Array(max), to: new Float64Array(max),
      pitch: new Int32Array(max), level: new Uint8Array(max), flags: new Uint16Array(max),
      shape: new Int16Array(max), noise: new Uint8Array(max) };
    var to = 0, length = 0, pitch = 0, level = 0, flags = 0, shape = 0;
    while (r.more()) {
      var bits = r.digit(), from = to;
      if (bits & 1) from += r.next();
      if (bits & 2) length = r.next();
      if (bits & 4) pitch += r.signed();
      if (bits & 8) level = r.next();
      if (bits & 16) flags = r.next();
      if (bits & 32) shape = r.next();
      to = from + length;
      var i = p.n++;
      p.from[i] = from; p.to[i] = to; p.pitch[i] = pitch; p.level[i] = level; p.flags[i] = flags;
      p.shape[i] = (shape >> 1) - 1; p.noise[i] = shape & 1;
    }
    // Each column as long as the lane: a piece takes a character or more.
    ['from', 'to', 'pitch', 'level', 'flags', 'shape', 'noise'].forEach(function (k) {
      p[k] = p[k].slice(0, p.n);
    });
    return p;
  }
  // The last piece starting at or before u, or -1.
  function before(p, u) {
    var lo = 0, hi = p.n;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (p.from[mid] <= u) lo = mid + 1; else hi = mid; }
    return lo - 1;
  }
  function pieceAt(p, u) {
    var i = before(p, u);
    return i >= 0 && u < p.to[i] ? i : -1;
  }
  // The card's time (ms) at a unit of the axis, and the unit at a card time.
  function cardMs(set, u) {
    if (!set.file) return u;
    var i = Math.max(0, Math.min(Math.floor(u), set.cardAt.length - 2));
    return set.cardAt[i] + (set.cardAt[i + 1] - set.cardAt[i]) * (u - i);
  }
  function unitAt(set, ms) {
    if (!set.file) return ms;
    var c = set.cardAt, lo = 0, hi = c.length - 1;
    if (ms <= c[0]) return 0;
    if (ms >= c[hi]) return set.length;
    while (hi - lo > 1) { var mid = (lo + hi) >> 1; if (c[mid] <= ms) lo = mid; else hi = mid; }
    return Math.min(lo + (ms - c[lo]) / Math.max(c[hi] - c[lo], 1e-9), set.length);
  }
  // A unit of the axis in the file's own clock: its pass and the seconds in
  // it (report/ticks.cpp, file_time).
  function fileTime(set, u) {
    var tick = Math.floor(u), pass = 1, inFile = tick;
    for (var i = 0; i < set.passes.length && tick >= set.passes[i]; i++) {
      pass++;
      inFile = Math.max(set.loopTick, 0) + (tick - set.passes[i]);
    }
    return { pass: pass, s: (inFile + u - tick) / set.rate };
  }
  function clock(s) {
    return Math.floor(s / 60) + ':' + ('0' + (s % 60).toFixed(2)).slice(-5);
  }
  // A moment as the findings give it: the file's time, and the card's
  // beside it where they differ.
  function when(u) {
    var c = cardMs(data, u) / 1000;
    if (!data.file) return clock(c);
    var f = fileTime(data, u);
    var text = (f.pass > 1 ? 'pass ' + f.pass + ', ' : '') + clock(f.s);
    if (f.pass > 1 || Math.abs(c - f.s) >= 0.005) text += ' (' + clock(c) + ' on the card)';
    return text;
  }
  // Each lane spans its voice's pitches with room around them; its label
  // gives the real lowest and highest.
  function prepare(set, plain) {
    if (!set) return;
    // The card's time at each tick's start: each the change in the step.
    var c = packed(set.card), at = 0, step = 0;
    set.cardAt = [];
    while (c.more()) { step += c.signed(); at += step; set.cardAt.push(at); }
    set.voices.forEach(function (v) {
      // A lane the same as in the page's other set is that set's.
      var other = plain && plain.voices.find(function (o) { return o.name === v.name; });
      v.asked = v.asked === 0 ? other.asked : pieces(v.asked);
      v.played = v.played === 0 ? other.played : pieces(v.played);
      var lo = Infinity, hi = -Infinity;
      [v.asked, v.played].forEach(function (p) {
        for (var i = 0; i < p.n; i++) {
          if (p.pitch[i] > 0) { lo = Math.min(lo, p.pitch[i]); hi = Math.max(hi, p.pitch[i]); }
        }
      });
      if (lo === Infinity) { lo = 6000; hi = 7200; }
      v.lowest = lo; v.highest = hi;
      lo -= 100; hi += 100;
      if (hi - lo < 1200) { var mid = (lo + hi) / 2; lo = mid - 600; hi = mid + 600; }
      v.lo = lo; v.hi = hi;
    });
    // The PCM's lane, after the voices: a row for each instrument started,
    // its sound as the dropped bars of a voice.
    if (set.pcm !== undefined) {
      var pcm = set.pcm === 0 ? plain.pcm : set.pcm;
      var r = packed(pcm.starts), starts = [], u = 0, first = Infinity, last = -Infinity;
      while (r.more()) {
        u += r.next();
        var st = { at: u, end: u + r.next(), instrument: r.next(), known: r.next(),
          words: pcm.words[r.next()] };
        first = Math.min(first, st.instrument); last = Math.max(last, st.instrument);
        starts.push(st);
      }
      set.voices.push({ name: 'PCM', pcm: true, psg: false, onCard: false, starts: starts,
        asked: pieces(pcm.sound), played: pieces(''), lowest: first, highest: last,
        lo: first - 0.5, hi: last + 0.5 });
    }
  }
  prepare(sets.plain, null);
  prepare(sets.v1, sets.plain);
  function hatch(ctx, color) {
    var c = document.createElement('canvas');
    c.width = c.height = 6;
    var g = c.getContext('2d');
    g.strokeStyle = color; g.lineWidth = 2;
    g.beginPath(); g.moveTo(0, 6); g.lineTo(6, 0); g.stroke();
    return ctx.createPattern(c, 'repeat');
  }
  function laneTop(i) { return TOP + i * (LANE + GAP); }
  function yOf(v, i, c) { return laneTop(i) + LANE - (c - v.lo) / (v.hi - v.lo) * LANE; }
  function barOf(v) {
    return v.pcm ? Math.max(3, Math.min(10, LANE / (v.hi - v.lo) - 3))
      : Math.max(4, Math.min(10, LANE * 100 / (v.hi - v.lo)));
  }
  // How an asked piece is outlined: dropped, silent, clamped, or as asked.
  function askedStyle(f) { return f & 1 ? 0 : f & 2 ? 1 : f & 12 ? 2 : 3; }
  var ASKED = [
    { fill: '#f4c0c0', stroke: '#d22', width: 1.2, dash: [] },
    { stroke: '#999', width: 1.2, dash: [3, 2] },
    { stroke: '#f08000', width: 1.6, dash: [] },
    // Played as asked: the card's bar says it, the outline stays faint.
    { stroke: '#bbb', width: 1, dash: [] }
  ];
  // The bars of a lane's pieces, one path for each look: pieces that follow
  // on at the same pitch and look the same are one bar, so that a long song
  // draws as quickly as a short one.
  function bars(p, look, h, y0, pxPer) {
    var paths = {}, cur = null, key = null;
    for (var i = 0; i < p.n; i++) {
      var k = look(i), x = p.from[i] * pxPer, right = Math.max(p.to[i] * pxPer, x + 1);
      var y = y0(i);
      if (cur && key === k && cur.y === y && x <= cur.right + 0.5) {
        cur.right = Math.max(cur.right, right);
        continue;
      }
      if (cur) (paths[key] = paths[key] || new Path2D()).rect(cur.x, cur.y, cur.right - cur.x, h);
      cur = { x: x, y: y, right: right }; key = k;
    }
    if (cur) (paths[key] = paths[key] || new Path2D()).rect(cur.x, cur.y, cur.right - cur.x, h);
    return paths;
  }
  function draw() {
    var seconds = Math.max(data.length / data.rate, 1);
    var width = Math.min(WIDEST, Math.max(400, (scroll.clientWidth || 900) * zoom));
    var height = TOP + data.voices.length * (LANE + GAP);
    pxPerUnit = width / (seconds * data.rate);
    roll.width = width; roll.height = height;
    labels.width = 76; labels.height = height;
    var ctx = roll.getContext('2d');
    var lab = labels.getContext('2d');
    ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, width, height);
    lab.fillStyle = '#fafafa'; lab.fillRect(0, 0, 76, height);
    // The time axis, in the file's clock (a later pass marked where it
    // begins), or the card's where the file has none.
    var pxPerS = pxPerUnit * data.rate;
    var step = [1, 2, 5, 10, 15, 30, 60, 120].find(function (s) { return s * pxPerS >= 60; }) || 300;
    ctx.font = '11px sans-serif'; ctx.fillStyle = '#666'; ctx.strokeStyle = '#e4e4e4';
    ctx.lineWidth = 1;
    for (var t = 0; t <= seconds; t += step) {
      var x = Math.round(t * pxPerS) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, TOP - 4); ctx.lineTo(x, height); ctx.stroke();
      var u = t * data.rate;
      var at = data.file ? fileTime(data, u).s : cardMs(data, u) / 1000;
      ctx.fillText(Math.floor(at / 60) + ':' + ('0' + Math.floor(at % 60)).slice(-2), x + 2, 12);
    }
    ctx.strokeStyle = '#888';
    data.passes.forEach(function (tick, i) {
      var x = Math.round(tick * pxPerUnit) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, height); ctx.stroke();
      ctx.fillStyle = '#444'; ctx.fillText('pass ' + (i + 2), x + 2, TOP - 2);
    });
    var drawn = 0;
    var noiseFill = { psg: hatch(ctx, '#2a6fd6'), fm: hatch(ctx, '#2e9e4f') };
    data.voices.forEach(function (v, i) {
      var y0 = laneTop(i);
      ctx.fillStyle = i % 2 ? '#f7f7f7' : '#fcfcfc';
      ctx.fillRect(0, y0, width, LANE);
      lab.fillStyle = '#222'; lab.font = 'bold 12px sans-serif';
      lab.fillText(v.name, 6, y0 + 16);
      lab.font = '10px sans-serif'; lab.fillStyle = '#777';
      var top = v.pcm ? 'inst. ' + v.highest : noteName(v.highest);
      var bottom = v.pcm ? 'inst. ' + v.lowest : noteName(v.lowest);
      lab.fillText(top, 6, y0 + 30);
      if (bottom !== top) lab.fillText(bottom, 6, y0 + LANE - 4);
      if (!v.onCard) {
        lab.fillStyle = '#d22'; lab.fillText(v.pcm ? 'not played' : 'dropped', 6, y0 + 42);
      }
      var bar = barOf(v);
      if (v.pcm) {
        // Each start: a mark on its instrument's row.
        ctx.fillStyle = '#d22';
        v.starts.forEach(function (st) {
          ctx.globalAlpha = st.known ? 1 : 0.4;
          ctx.fillRect(Math.round(st.at * pxPerUnit), yOf(v, i, st.instrument) - bar / 2 - 3, 2,
            bar + 6);
          drawn++;
        });
        ctx.globalAlpha = 1;
      }
      if (v.psg && v.onCard) {
        ctx.strokeStyle = '#d22'; ctx.setLineDash([3, 3]); ctx.lineWidth = 1;
        [data.saaLo, data.saaHi].forEach(function (c) {
          if (c > v.lo && c < v.hi) {
            var y = Math.round(yOf(v, i, c)) + 0.5;
            ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(width, y); ctx.stroke();
          }
        });
        ctx.setLineDash([]);
      }
      var a = v.asked;
      var outlines = bars(a, function (k) { return askedStyle(a.flags[k]); }, bar + 2,
        function (k) { return yOf(v, i, a.pitch[k]) - bar / 2 - 1; }, pxPerUnit);
      ASKED.forEach(function (s, k) {
        if (!outlines[k]) return;
        if (s.fill) { ctx.fillStyle = s.fill; ctx.fill(outlines[k]); }
        ctx.strokeStyle = s.stroke; ctx.lineWidth = s.width; ctx.setLineDash(s.dash);
        ctx.stroke(outlines[k]);
      });
      ctx.setLineDash([]);
      drawn += a.n;
      // The card's bars: fainter is quieter (in tenths), hatched is noise.
      var p = v.played;
      var filled = bars(p, function (k) { return p.noise[k] * 16 + Math.round(p.level[k] / 10); },
        bar, function (k) { return yOf(v, i, p.pitch[k]) - bar / 2; }, pxPerUnit);
      Object.keys(filled).forEach(function (key) {
        var k = Number(key);
        ctx.globalAlpha = 0.5 + 0.05 * (k & 15);
        ctx.fillStyle = k & 16 ? noiseFill[v.psg ? 'psg' : 'fm'] : (v.psg ? '#2a6fd6' : '#2e9e4f');
        ctx.fill(filled[key]);
      });
      drawn += p.n;
      ctx.globalAlpha = 1;
    });
    roll.setAttribute('data-drawn', String(drawn));
    roll.setAttribute('data-lanes', String(data.voices.length));
    // Where the roll shows on the page, for whoever checks a picture of it.
    var box = scroll.getBoundingClientRect();
    roll.setAttribute('data-box', [box.left + window.scrollX, box.top + window.scrollY,
      Math.min(box.width, width), height].map(Math.round).join(','));
    place();
  }
  function playheadUnit() { return unitAt(data, (audio.currentTime || 0) * 1000); }
  function place() {
    head.style.left = Math.round(playheadUnit() * pxPerUnit) + 'px';
  }
  // The point under the pointer: its place on the roll, its unit of the
  // axis and its lane.
  function at(e) {
    var r = roll.getBoundingClientRect();
    var x = e.clientX - r.left, y = e.clientY - r.top;
    var lane = Math.floor((y - TOP) / (LANE + GAP));
    var inLane = lane >= 0 && lane < data.voices.length && (y - TOP) % (LANE + GAP) < LANE;
    return { x: x, y: y, u: x / pxPerUnit, lane: inLane ? lane : -1 };
  }
  // The piece drawn nearest the point within NEAR pixels, in the lane's
  // asked or played pieces (0, 1), or null: at any zoom a bar narrower
  // than a pixel is still found.
  function nearest(v, lane, pt) {
    var best = null, bar = barOf(v);
    [v.asked, v.played].forEach(function (p) {
      var i = before(p, (pt.x + NEAR) / pxPerUnit);
      for (; i >= 0; i--) {
        var left = p.from[i] * pxPerUnit, right = Math.max(p.to[i] * pxPerUnit, left + 1);
        if (right < pt.x - NEAR) break;
        var y = yOf(v, lane, p.pitch[i]);
        var dx = pt.x < left ? left - pt.x : pt.x > right ? pt.x - right : 0;
        var dy = Math.max(0, Math.abs(pt.y - y) - bar / 2 - 1);
        var d = Math.sqrt(dx * dx + dy * dy);
        if (d <= NEAR && (!best || d < best.d)) best = { d: d, p: p, i: i };
      }
    });
    return best;
  }
  function hz(c) {
    var f = 440 * Math.pow(2, (c - 6900) / 1200);
    return f >= 1000 ? Math.round(f).toLocaleString('en') + ' Hz' : f.toFixed(1) + ' Hz';
  }
  function shape(v, a, i) {
    if (!v.psg) return 'FM';
    if (a.noise[i]) return 'noise';
    var wave = a.shape[i] >> 6, width = a.shape[i] & 63;
    if (wave === 1) return 'sawtooth';
    if (wave === 2) return 'triangle';
    return 'pulse ' + Math.round((width + 1) / 128 * 100) + ' %';
  }
  // What the roll holds near a point in a lane: the voice, the time, the
  // asked note's name, its volume and waveform, and what the card makes of
  // it. In the PCM's lane: the start sounding then, or the nearest mark.
  function describePcm(v, pt) {
    var st = null, u = pt.u, grace = 0.2 * data.rate, near = NEAR / pxPerUnit;
    v.starts.forEach(function (x) {
      if (x.at - near <= u && u < Math.max(x.end, x.at + grace)) st = x;
    });
    if (!st) return '';
    return 'PCM \u00b7 ' + when(Math.max(u, st.at)) + ' \u00b7 ' + st.words +
      ' \u00b7 not played: the card has no PCM';
  }
  function describe(pt) {
    if (pt.lane < 0) return '';
    var v = data.voices[pt.lane];
    if (v.pcm) return describePcm(v, pt);
    var near = nearest(v, pt.lane, pt);
    if (!near) return '';
    // The moment: the pointer's, within the piece found.
    var u = Math.min(Math.max(pt.u, near.p.from[near.i]), Math.max(near.p.to[near.i] - 1e-6,
      near.p.from[near.i]));
    var a = pieceAt(v.asked, u), p = pieceAt(v.played, u);
    if (near.p === v.asked) a = near.i;
    else p = near.i;
    var A = v.asked, P = v.played;
    var text = v.name + ' \u00b7 ' + when(u);
    if (a >= 0) {
      text += ' \u00b7 ' + noteName(A.pitch[a]) + ' (' + hz(A.pitch[a]) + ')';
      text += ' \u00b7 volume ' + (v.psg ? Math.round(A.level[a] * 63 / 100) + ' of 63' : 'full');
      if (v.psg) text += ' \u00b7 ' + shape(v, A, a);
      var f = A.flags[a];
      if (f & 1) text += ' \u00b7 dropped';
      else if (f & 2) text += ' \u00b7 silent on the card';
      else if (f & 12 && p >= 0) {
        text += ' \u00b7 the card plays ' + noteName(P.pitch[p]) + ' (' + hz(P.pitch[p]) + ')';
      }
    } else {
      text += ' \u00b7 the card plays ' + noteName(P.pitch[p]) + ' (' + hz(P.pitch[p]) + ')';
    }
    return text;
  }
  var tip = document.getElementById('tip');
  roll.addEventListener('mousemove', function (e) {
    var text = describe(at(e));
    tip.textContent = text;
    tip.hidden = !text;
    if (text) {
      tip.style.left = (e.pageX + 12) + 'px';
      tip.style.top = (e.pageY + 12) + 'px';
    }
  });
  roll.addEventListener('mouseleave', function () { tip.hidden = true; });
  // A click plays from there: the card's moment of that point of the file.
  function playFrom(u) {
    var s = cardMs(data, Math.max(0, u)) / 1000;
    audio.currentTime = s;
    place();
    roll.setAttribute('data-asked-play', s.toFixed(3));
    var started = audio.play();
    if (started && started.catch) started.catch(function () {});
  }
  roll.addEventListener('click', function (e) { playFrom(at(e).u); });
  // Zoomed, the roll keeps the playhead in view.
  function showPlayhead() {
    var x = playheadUnit() * pxPerUnit;
    if (x < scroll.scrollLeft || x > scroll.scrollLeft + scroll.clientWidth - 20) {
      scroll.scrollLeft = Math.max(0, x - scroll.clientWidth / 2);
    }
  }
  Array.prototype.forEach.call(document.querySelectorAll('button[data-zoom]'), function (b) {
    b.addEventListener('click', function () {
      zoom = Number(b.getAttribute('data-zoom'));
      draw();
      showPlayhead();
    });
  });
  function follow() {
    place();
    var x = playheadUnit() * pxPerUnit;
    if (x < scroll.scrollLeft || x > scroll.scrollLeft + scroll.clientWidth - 20) {
      scroll.scrollLeft = Math.max(0, x - 40);
    }
    if (!audio.paused) requestAnimationFrame(follow);
  }
  // The other rendering, from the same moment, playing on if it played.
  function choose(which) {
    if (!sets[which] || data === sets[which]) return;
    var t = audio.currentTime || 0, playing = !audio.paused;
    data = sets[which];
    document.getElementById('summary').hidden = which !== 'plain';
    var other = document.getElementById('summary-v1');
    if (other) other.hidden = which !== 'v1';
    audio.setAttribute('src', wavs[which]);
    audio.addEventListener('loadedmetadata', function once() {
      audio.removeEventListener('loadedmetadata', once);
      audio.currentTime = t;
      if (playing) {
        var started = audio.play();
        if (started && started.catch) started.catch(function () {});
      }
    });
    audio.load();
    document.body.setAttribute('data-version', which);
    draw();
  }
  if (versions) {
    Array.prototype.forEach.call(versions.querySelectorAll('input[name=version]'), function (r) {
      r.addEventListener('change', function () { if (r.checked) choose(r.value); });
    });
  }
  audio.addEventListener('play', follow);
  audio.addEventListener('seeked', place);
  audio.addEventListener('timeupdate', place);
  window.addEventListener('resize', draw);
  draw();
  // #v1 opens the page on the rendering with V1.
  if (location.hash === '#v1' && versions) {
    versions.querySelector('input[value=v1]').checked = true;
    choose('v1');
  }
  // #selftest: the page works its own controls as a reader would and says
  // what it saw, for a browser without a pointer.
  if (location.hash === '#selftest') {
    var r = roll.getBoundingClientRect();
    var move = function (u, y) {
      roll.dispatchEvent(new MouseEvent('mousemove', { clientX: r.left + u * pxPerUnit,
        clientY: r.top + y, pageX: 0, pageY: 0, bubbles: true }));
      return tip.textContent;
    };
    // The first lane's longest asked or played stretch, at its middle.
    var v = data.voices[0], best = null;
    [v.asked, v.played].forEach(function (p) {
      for (var i = 0; i < p.n; i++) {
        if (!best || p.to[i] - p.from[i] > best.p.to[best.i] - best.p.from[best.i]) {
          best = { p: p, i: i };
        }
      }
    });
    var mid = (best.p.from[best.i] + best.p.to[best.i]) / 2;
    var y = yOf(v, 0, best.p.pitch[best.i]) - TOP;
    var seen = { hover: move(mid, TOP + y) };
    // A few pixels before a note that follows a rest, where its lane has
    // no piece: the hover names the note.
    var gap = 2 * NEAR / pxPerUnit, beside = NEAR / 2 / pxPerUnit;
    data.voices.some(function (w, lane) {
      var A = w.asked;
      for (var k = 1; k < A.n && !w.pcm; k++) {
        var u = A.from[k] - beside;
        if (A.from[k] - A.to[k - 1] > gap && pieceAt(w.played, u) < 0) {
          seen.beside = move(u, yOf(w, lane, A.pitch[k]));
          return true;
        }
      }
      return false;
    });
    // The PCM's lane, where there is one: its first start.
    var lane = data.voices.length - 1;
    if (data.voices[lane].pcm) {
      seen.pcm = move(data.voices[lane].starts[0].at + 0.1 * data.rate,
        laneTop(lane) + LANE / 2);
    }
    var point = { clientX: r.left + mid * pxPerUnit, clientY: r.top + TOP + y, pageX: 0, pageY: 0,
      bubbles: true };
    roll.dispatchEvent(new MouseEvent('mousemove', point));
    roll.dispatchEvent(new MouseEvent('click', point));
    seen.played = roll.getAttribute('data-asked-play');
    audio.currentTime = cardMs(data, data.length) / 1000 * 0.9;
    document.querySelector('button[data-zoom="8"]').click();
    var x = playheadUnit() * pxPerUnit;
    seen.zoomed = x >= scroll.scrollLeft && x <= scroll.scrollLeft + scroll.clientWidth ? 'in view'
      : 'out of view';
    if (versions) {
      var radio = versions.querySelector('input[value=v1]');
      radio.checked = true;
      radio.dispatchEvent(new Event('change'));
      seen.version = document.body.getAttribute('data-version') + ' ' + audio.getAttribute('src') +
        ' ' + (document.getElementById('summary-v1').hidden ? 'hidden' : 'shown');
    }
    document.body.setAttribute('data-selftest', JSON.stringify(seen));
  }
})();
