// Any script error is written into the page, where a reader (and the
// browser test) sees it.
window.addEventListener('error', function (e) {
  var box = document.getElementById('errors');
  if (box) { box.hidden = false; box.textContent += (e.message || 'error') + '\n'; }
  document.documentElement.setAttribute('data-errors', 'yes');
});
