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
  var roll = document.getElementById('roll');
  var labels = document.getElementById('labels');
  var scroll = document.getElementById('scroll');
  var head = document.getElementById('playhead');
  var zoom = 1, pxPerS = 1;
  var names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  function noteName(c) {
    var n = Math.round(c / 100);
    return names[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }
  // Each lane spans its voice's pitches with room around them; its label
  // gives the real lowest and highest.
  function prepare(set) {
    if (!set) return;
    set.voices.forEach(function (v) {
      var lo = Infinity, hi = -Infinity;
      v.asked.concat(v.played).forEach(function (p) {
        if (p[2] > 0) { lo = Math.min(lo, p[2]); hi = Math.max(hi, p[2]); }
      });
      if (lo === Infinity) { lo = 6000; hi = 7200; }
      v.lowest = lo; v.highest = hi;
      lo -= 100; hi += 100;
      if (hi - lo < 1200) { var mid = (lo + hi) / 2; lo = mid - 600; hi = mid + 600; }
      v.lo = lo; v.hi = hi;
    });
    // The PCM's lane, after the voices: a row for each instrument started,
    // its sound as the dropped bars of a voice.
    if (set.pcm) {
      var first = Infinity, last = -Infinity;
      set.pcm.starts.forEach(function (st) {
        first = Math.min(first, st[2]); last = Math.max(last, st[2]);
      });
      set.voices.push({ name: 'PCM', pcm: true, psg: false, onCard: false, starts: set.pcm.starts,
        asked: set.pcm.sound.map(function (p) { return [p[0], p[1], p[2], p[3], 1, 0, -1]; }),
        played: [], lowest: first, highest: last, lo: first - 0.5, hi: last + 0.5 });
    }
  }
  prepare(sets.plain);
  prepare(sets.v1);
  function hatch(ctx, color) {
    var c = document.createElement('canvas');
    c.width = c.height = 6;
    var g = c.getContext('2d');
    g.strokeStyle = color; g.lineWidth = 2;
    g.beginPath(); g.moveTo(0, 6); g.lineTo(6, 0); g.stroke();
    return ctx.createPattern(c, 'repeat');
  }
  function draw() {
    var width = Math.max(400, (scroll.clientWidth || 900) * zoom);
    var height = TOP + data.voices.length * (LANE + GAP);
    pxPerS = width / Math.max(data.duration, 1);
    roll.width = width; roll.height = height;
    labels.width = 76; labels.height = height;
    var ctx = roll.getContext('2d');
    var lab = labels.getContext('2d');
    ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, width, height);
    lab.fillStyle = '#fafafa'; lab.fillRect(0, 0, 76, height);
    // The time axis.
    var step = [1, 2, 5, 10, 15, 30, 60, 120].find(function (s) { return s * pxPerS >= 60; }) || 300;
    ctx.font = '11px sans-serif'; ctx.fillStyle = '#666'; ctx.strokeStyle = '#e4e4e4';
    for (var t = 0; t <= data.duration; t += step) {
      var x = Math.round(t * pxPerS) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, TOP - 4); ctx.lineTo(x, height); ctx.stroke();
      ctx.fillText(Math.floor(t / 60) + ':' + ('0' + Math.floor(t % 60)).slice(-2), x + 2, 12);
    }
    var drawn = 0;
    var noiseFill = { psg: hatch(ctx, '#2a6fd6'), fm: hatch(ctx, '#2e9e4f') };
    data.voices.forEach(function (v, i) {
      var y0 = TOP + i * (LANE + GAP);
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
      function yOf(c) { return y0 + LANE - (c - v.lo) / (v.hi - v.lo) * LANE; }
      var bar = v.pcm ? Math.max(3, Math.min(10, LANE / (v.hi - v.lo) - 3))
        : Math.max(4, Math.min(10, LANE * 100 / (v.hi - v.lo)));
      if (v.pcm) {
        // Each start: a mark on its instrument's row.
        ctx.fillStyle = '#d22';
        v.starts.forEach(function (st) {
          ctx.globalAlpha = st[3] ? 1 : 0.4;
          ctx.fillRect(Math.round(st[0] / 1000 * pxPerS), yOf(st[2]) - bar / 2 - 3, 2, bar + 6);
          drawn++;
        });
        ctx.globalAlpha = 1;
      }
      if (v.psg && v.onCard) {
        ctx.strokeStyle = '#d22'; ctx.setLineDash([3, 3]); ctx.lineWidth = 1;
        [data.saaLo, data.saaHi].forEach(function (c) {
          if (c > v.lo && c < v.hi) {
            var y = Math.round(yOf(c)) + 0.5;
            ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(width, y); ctx.stroke();
          }
        });
        ctx.setLineDash([]);
      }
      v.asked.forEach(function (p) {
        var x = p[0] / 1000 * pxPerS, w = Math.max(1, (p[1] - p[0]) / 1000 * pxPerS);
        var y = yOf(p[2]) - bar / 2 - 1, f = p[4];
        ctx.lineWidth = 1.2; ctx.setLineDash([]);
        if (f & 1) {
          ctx.fillStyle = '#f4c0c0'; ctx.fillRect(x, y, w, bar + 2);
          ctx.strokeStyle = '#d22';
        } else if (f & 2) {
          ctx.strokeStyle = '#999'; ctx.setLineDash([3, 2]);
        } else if (f & 12) {
          ctx.strokeStyle = '#f08000'; ctx.lineWidth = 1.6;
        } else {
          // Played as asked: the card's bar says it, the outline stays faint.
          ctx.strokeStyle = '#bbb'; ctx.lineWidth = 1;
        }
        ctx.strokeRect(x, y, w, bar + 2);
        drawn++;
      });
      v.played.forEach(function (p) {
        var x = p[0] / 1000 * pxPerS, w = Math.max(1, (p[1] - p[0]) / 1000 * pxPerS);
        ctx.globalAlpha = 0.5 + 0.5 * p[3] / 100;
        ctx.fillStyle = p[5] ? noiseFill[v.psg ? 'psg' : 'fm'] : (v.psg ? '#2a6fd6' : '#2e9e4f');
        ctx.fillRect(x, yOf(p[2]) - bar / 2, w, bar);
        drawn++;
      });
      ctx.globalAlpha = 1;
      ctx.setLineDash([]);
    });
    roll.setAttribute('data-drawn', String(drawn));
    // Where the roll shows on the page, for whoever checks a picture of it.
    var box = scroll.getBoundingClientRect();
    roll.setAttribute('data-box', [box.left + window.scrollX, box.top + window.scrollY,
      Math.min(box.width, width), height].map(Math.round).join(','));
    place();
  }
  function place() {
    head.style.left = Math.round((audio.currentTime || 0) * pxPerS) + 'px';
  }
  // The time and lane under a point of the roll.
  function at(e) {
    var r = roll.getBoundingClientRect();
    var x = e.clientX - r.left, y = e.clientY - r.top;
    var lane = Math.floor((y - TOP) / (LANE + GAP));
    var inLane = lane >= 0 && lane < data.voices.length && (y - TOP) % (LANE + GAP) < LANE;
    return { s: x / pxPerS, voice: inLane ? data.voices[lane] : null };
  }
  function pieceAt(pieces, ms) {
    for (var i = 0; i < pieces.length; i++) {
      if (pieces[i][0] <= ms && ms < pieces[i][1]) return pieces[i];
    }
    return null;
  }
  function hz(c) {
    var f = 440 * Math.pow(2, (c - 6900) / 1200);
    return f >= 1000 ? Math.round(f).toLocaleString('en') + ' Hz' : f.toFixed(1) + ' Hz';
  }
  function shape(v, p) {
    if (!v.psg) return 'FM';
    if (p[5]) return 'noise';
    var wave = p[6] >> 6, width = p[6] & 63;
    if (wave === 1) return 'sawtooth';
    if (wave === 2) return 'triangle';
    return 'pulse ' + Math.round((width + 1) / 128 * 100) + ' %';
  }
  // What the roll holds at a time in a lane: the voice, the asked note's
  // name, the time, its volume and waveform, and what the card makes of it.
  // In the PCM's lane: the start sounding then, or the last before it.
  function describePcm(v, s) {
    var ms = s * 1000, st = null;
    v.starts.forEach(function (x) { if (x[0] <= ms && ms < Math.max(x[1], x[0] + 200)) st = x; });
    if (!st) return '';
    return 'PCM \u00b7 ' + Math.floor(s / 60) + ':' + ('0' + (s % 60).toFixed(2)).slice(-5) +
      ' \u00b7 ' + st[7] + ' \u00b7 not played: the card has no PCM';
  }
  function describe(v, s) {
    if (!v) return '';
    if (v.pcm) return describePcm(v, s);
    var ms = s * 1000, a = pieceAt(v.asked, ms), p = pieceAt(v.played, ms);
    if (!a && !p) return '';
    var text = v.name + ' \u00b7 ' + Math.floor(s / 60) + ':' + ('0' + (s % 60).toFixed(2)).slice(-5);
    if (a) {
      text += ' \u00b7 ' + noteName(a[2]) + ' (' + hz(a[2]) + ')';
      text += ' \u00b7 volume ' + (v.psg ? Math.round(a[3] * 63 / 100) + ' of 63' : 'full');
      if (v.psg) text += ' \u00b7 ' + shape(v, a);
      var f = a[4];
      if (f & 1) text += ' \u00b7 dropped';
      else if (f & 2) text += ' \u00b7 silent on the card';
      else if (f & 12 && p) text += ' \u00b7 the card plays ' + noteName(p[2]) + ' (' + hz(p[2]) + ')';
    } else {
      text += ' \u00b7 the card plays ' + noteName(p[2]) + ' (' + hz(p[2]) + ')';
    }
    return text;
  }
  var tip = document.getElementById('tip');
  roll.addEventListener('mousemove', function (e) {
    var where = at(e), text = describe(where.voice, where.s);
    tip.textContent = text;
    tip.hidden = !text;
    if (text) {
      tip.style.left = (e.pageX + 12) + 'px';
      tip.style.top = (e.pageY + 12) + 'px';
    }
  });
  roll.addEventListener('mouseleave', function () { tip.hidden = true; });
  // A click plays from there.
  function playFrom(s) {
    audio.currentTime = Math.max(0, s);
    place();
    roll.setAttribute('data-asked-play', s.toFixed(3));
    var started = audio.play();
    if (started && started.catch) started.catch(function () {});
  }
  roll.addEventListener('click', function (e) { playFrom(at(e).s); });
  // Zoomed, the roll keeps the playhead in view.
  function showPlayhead() {
    var x = (audio.currentTime || 0) * pxPerS;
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
    var x = (audio.currentTime || 0) * pxPerS;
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
    // The first lane's longest asked stretch.
    var v = data.voices[0], p = v.asked.concat(v.played).reduce(function (best, q) {
      return q[1] - q[0] > best[1] - best[0] ? q : best;
    });
    var r = roll.getBoundingClientRect();
    var s = (p[0] + p[1]) / 2000;
    var point = { clientX: r.left + s * pxPerS, clientY: r.top + TOP + LANE / 2, pageX: 0, pageY: 0,
      bubbles: true };
    roll.dispatchEvent(new MouseEvent('mousemove', point));
    var seen = { hover: tip.textContent };
    // The PCM's lane, where there is one: its first start.
    var lane = data.voices.length - 1;
    if (data.voices[lane].pcm) {
      var first = data.voices[lane].starts[0];
      roll.dispatchEvent(new MouseEvent('mousemove', { clientX: r.left + (first[0] + 100) / 1000 *
        pxPerS, clientY: r.top + TOP + lane * (LANE + GAP) + LANE / 2, pageX: 0, pageY: 0,
        bubbles: true }));
      seen.pcm = tip.textContent;
      roll.dispatchEvent(new MouseEvent('mousemove', point));
    }
    roll.dispatchEvent(new MouseEvent('click', point));
    seen.played = roll.getAttribute('data-asked-play');
    audio.currentTime = data.duration * 0.9;
    document.querySelector('button[data-zoom="8"]').click();
    var x = audio.currentTime * pxPerS;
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
