(function () {
  var data = JSON.parse(document.getElementById('roll-data').textContent);
  var audio = document.getElementById('audio');
  // Renamed or moved, the page still plays the WAV of its own name beside it.
  var own = location.pathname.split('/').pop();
  if (/\.html$/.test(own) && own !== document.body.getAttribute('data-page')) {
    audio.setAttribute('src', own.replace(/\.html$/, '.wav'));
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
  data.voices.forEach(function (v) {
    var lo = Infinity, hi = -Infinity;
    v.asked.concat(v.played).forEach(function (p) {
      if (p[2] > 0) { lo = Math.min(lo, p[2]); hi = Math.max(hi, p[2]); }
    });
    if (lo === Infinity) { lo = 6000; hi = 7200; }
    lo -= 100; hi += 100;
    if (hi - lo < 1200) { var mid = (lo + hi) / 2; lo = mid - 600; hi = mid + 600; }
    v.lo = lo; v.hi = hi;
  });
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
      lab.fillText(noteName(v.hi), 6, y0 + 30);
      lab.fillText(noteName(v.lo), 6, y0 + LANE - 4);
      if (!v.onCard) { lab.fillStyle = '#d22'; lab.fillText('dropped', 6, y0 + 42); }
      function yOf(c) { return y0 + LANE - (c - v.lo) / (v.hi - v.lo) * LANE; }
      var bar = Math.max(4, Math.min(10, LANE * 100 / (v.hi - v.lo)));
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
  roll.addEventListener('click', function (e) {
    var r = roll.getBoundingClientRect();
    audio.currentTime = (e.clientX - r.left) / pxPerS;
    place();
  });
  Array.prototype.forEach.call(document.querySelectorAll('button[data-zoom]'), function (b) {
    b.addEventListener('click', function () { zoom = Number(b.getAttribute('data-zoom')); draw(); });
  });
  function follow() {
    place();
    var x = (audio.currentTime || 0) * pxPerS;
    if (x < scroll.scrollLeft || x > scroll.scrollLeft + scroll.clientWidth - 20) {
      scroll.scrollLeft = Math.max(0, x - 40);
    }
    if (!audio.paused) requestAnimationFrame(follow);
  }
  audio.addEventListener('play', follow);
  audio.addEventListener('seeked', place);
  audio.addEventListener('timeupdate', place);
  window.addEventListener('resize', draw);
  draw();
})();
