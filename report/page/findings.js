// The findings' table (report/page.cpp, finding_rows), made from its data
// after the roll is drawn, some hundreds of rows at a time so that the page
// answers meanwhile. A run of like findings (one voice, one kind, one after
// the other) is one row, its first, with a button that opens the others
// below it.
(function () {
  var el = document.getElementById('findings-data');
  var table = document.getElementById('findings');
  if (!el || !table) return;
  var data = JSON.parse(el.textContent);
  var body = table.tBodies[0];
  // Each row's pass, time in the file (+ 1), on the card, tick (+ 1),
  // voice, share (+ 1), pitch and the rest of its words (report/page.cpp,
  // finding_rows); the card's time is kept whole here.
  var FIELDS = 8, CHUNK = 400;
  var rows = new Int32Array(data.count * FIELDS), r = packed(data.rows);
  for (var f = 0; r.more(); f += FIELDS) {
    rows[f] = r.next();
    rows[f + 1] = r.next();
    rows[f + 2] = r.signed() + Math.max(rows[f + 1] - 1, 0);
    for (var k = 3; k < FIELDS; k++) rows[f + k] = r.next();
  }
  var runs = [], first = 0, q = packed(data.runs);
  while (q.more()) { var n = q.next(); runs.push([first, n]); first += n; }
  function esc(s) {
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }
  function hundredths(h) { return Math.floor(h / 100) + '.' + ('0' + h % 100).slice(-2) + ' s'; }
  // The row of finding k, as the table's columns have it.
  function row(k, cls, more) {
    var f = k * FIELDS, pass = rows[f], file = rows[f + 1], tick = rows[f + 3], share = rows[f + 5];
    var when = file ? (pass > 1 ? 'pass ' + pass + ', ' : '') + hundredths(file - 1) : '&ndash;';
    return '<tr' + cls + '><td>' + when + '</td><td>' + hundredths(rows[f + 2]) + '</td><td>' +
      (tick ? (tick - 1).toLocaleString('en') : '&ndash;') + '</td><td>' +
      esc(data.voices[rows[f + 4]]) + '</td><td>' + (share ? share - 1 + ' %' : '&ndash;') +
      '</td><td>' + esc(data.pitches[rows[f + 6]] + data.rests[rows[f + 7]]) + more + '</td></tr>';
  }
  function head(run, index) {
    if (run[1] === 1) return row(run[0], '', '');
    return row(run[0], ' class="run" data-run="' + index + '"',
      ' <button class="more" aria-expanded="false">+ ' + (run[1] - 1).toLocaleString('en') +
      ' more like it</button>');
  }
  // A run's other rows, made when it is first opened.
  function toggle(tr) {
    var run = runs[Number(tr.getAttribute('data-run'))], button = tr.querySelector('button');
    var open = button.getAttribute('aria-expanded') !== 'true';
    button.setAttribute('aria-expanded', String(open));
    button.textContent = (open ? '\u2212 ' : '+ ') + (run[1] - 1).toLocaleString('en') +
      (open ? ' like it, shown' : ' more like it');
    if (!tr.hasAttribute('data-made')) {
      var html = '';
      for (var k = run[0] + 1; k < run[0] + run[1]; k++) html += row(k, ' class="in-run"', '');
      tr.insertAdjacentHTML('afterend', html);
      tr.setAttribute('data-made', '');
      return;
    }
    for (var next = tr.nextElementSibling, k2 = 1; next && k2 < run[1]; next = next.nextElementSibling, k2++) {
      next.hidden = !open;
    }
  }
  body.addEventListener('click', function (e) {
    var tr = e.target.closest('tr.run');
    if (tr) toggle(tr);
  });
  var shown = 0;
  function more() {
    var html = '';
    for (var end = Math.min(runs.length, shown + CHUNK); shown < end; shown++) {
      html += head(runs[shown], shown);
    }
    body.insertAdjacentHTML('beforeend', html);
    if (shown < runs.length) {
      setTimeout(more, 0);
      return;
    }
    table.setAttribute('data-rows', String(runs.length));
    if (location.hash === '#selftest') selftest();
  }
  // #selftest: the first run opens on a click and shows its rows, all of
  // its voice, and closes on another (roll.js's own selftest says the rest).
  function selftest() {
    var tr = body.querySelector('tr.run'), seen = { rows: body.rows.length, runs: runs.length };
    if (tr) {
      var voice = tr.cells[3].textContent, run = runs[Number(tr.getAttribute('data-run'))];
      tr.querySelector('button').click();
      var opened = body.querySelectorAll('tr.in-run:not([hidden])');
      seen.run = run[1];
      seen.opened = opened.length;
      seen.sameVoice = Array.prototype.every.call(opened, function (o) {
        return o.cells[3].textContent === voice;
      });
      tr.querySelector('button').click();
      seen.closed = body.querySelectorAll('tr.in-run:not([hidden])').length;
    }
    table.setAttribute('data-selftest', JSON.stringify(seen));
  }
  more();
})();
