// The page's data packs whole numbers into strings (report/page.cpp,
// Packed): 5 bits a character, least significant first, 32 added where more
// follow. packed(s) reads them one by one.
function packed(s) {
  var at = 0;
  function next() {
    var v = 0, scale = 1, c;
    do {
      c = DIGIT[s.charCodeAt(at++)];
      v += (c & 31) * scale;
      scale *= 32;
    } while (c & 32);
    return v;
  }
  return {
    more: function () { return at < s.length; },
    next: next,
    // One character of 6 bits, none following it.
    digit: function () { return DIGIT[s.charCodeAt(at++)]; },
    // Signed numbers folded onto the unsigned: 0, -1, 1, -2 ...
    signed: function () { var v = next(); return v % 2 ? -(v + 1) / 2 : v / 2; }
  };
}
var DIGIT = (function () {
  var d = new Int8Array(128), a = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  for (var i = 0; i < a.length; i++) d[a.charCodeAt(i)] = i;
  return d;
})();
