#!/usr/bin/env bash
# Writes docs/robustness.md: the prose of docs/robustness.md.in with the
# tables made from the rows that the robustness tests print
# (tests/support/doc_row.h), run in both flavours. A line of a table is keyed
# by its row's id: every case with that id, in either flavour, fills it.
# The figures are TALLOP32's; a cell where TALLOP16's differ gives both.
#
#   bash scripts/robustness.sh
#
# Settings: BUILD (a build directory whose tests are run as they are;
# without it build/ is configured if need be and the tests are built
# there), OUT (the page to write, default docs/robustness.md).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT:-$here/docs/robustness.md}"
template="$here/docs/robustness.md.in"

# The programs whose rows fill the page: name, then test binary. The first
# is the one whose figures the page gives.
sources=("TALLOP32 test_robustness32" "TALLOP16 test_robustness16")

if [ -n "${BUILD:-}" ]; then
  build="$BUILD"
else
  build="$here/build"
  bash "$here/scripts/setup.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  targets=()
  for s in "${sources[@]}"; do targets+=("${s#* }"); done
  echo "robustness: building ${targets[*]} in $build" >&2
  cmake --build "$build" --target "${targets[@]}" >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each source's rows, the source's name in front; a failing test makes no page.
names=()
for s in "${sources[@]}"; do
  name=${s%% *}
  binary="$build/${s#* }"
  names+=("$name")
  if [ ! -x "$binary" ]; then
    echo "robustness: $binary is not built" >&2
    exit 1
  fi
  if ! "$binary" --gtest_color=no >"$tmp/$name.out" 2>&1; then
    grep -E '^\[  FAILED  \]|Failure' "$tmp/$name.out" >&2 || true
    echo "robustness: $binary failed; no page written" >&2
    exit 1
  fi
  if ! grep -q "^row:	" "$tmp/$name.out"; then
    echo "robustness: $binary printed no rows" >&2
    exit 1
  fi
  grep "^row:	" "$tmp/$name.out" | sed "s/^/$name	/" >>"$tmp/rows"
done

program=$(cat <<'AWK'
# The rows: source TAB "row:" TAB key=value ... The template: copied, with
# "@@table NAME HEADING" and "@@pivot NAME HEADING" lines made into tables.
BEGIN {
  FS = "\t"
  nsrc = split(sources, src, " ")
  primary = src[1]
  # Display order: TALLOP16 before TALLOP32, as the flavours are named.
  for (i = 1; i <= nsrc; i++) shown[i] = src[i]
  for (i = 1; i <= nsrc; i++)
    for (j = i + 1; j <= nsrc; j++)
      if (shown[j] < shown[i]) { t = shown[i]; shown[i] = shown[j]; shown[j] = t }
  # The columns of a plain table, in order: the key of a cell, its heading
  # (the first column's comes from the template).
  ncol = split("input output ends vw check test", colkey, " ")
  split("|Output|How it ends|Virtual / wall|Check|Test", colhead, "|")
}

function die(message) {
  print "robustness: " message >"/dev/stderr"
  failed = 1
  exit 1
}

# Cases sharing an id must word their line alike.
function same(id, key, had, got) {
  if (had != got) die("rows with id " id " differ in " key ": \"" had "\" and \"" got "\"")
}

FNR == NR {
  split("", f)
  for (i = 3; i <= NF; i++) {
    eq = index($i, "=")
    if (eq == 0) die("row field without '=': " $i)
    f[substr($i, 1, eq - 1)] = substr($i, eq + 1)
  }
  id = f["id"]
  if (id == "" || f["table"] == "") die("row without table or id: " $0)
  if (!(id in table)) {
    table[id] = f["table"]
    if (!(f["table"] in nids)) nids[f["table"]] = 0
    ids[f["table"], ++nids[f["table"]]] = id
    input[id] = f["input"]; column[id] = f["column"]
    test[id] = f["test"]; also[id] = f["also"]; note[id] = f["note"]
  } else {
    same(id, "table", table[id], f["table"]); same(id, "input", input[id], f["input"])
    same(id, "column", column[id], f["column"]); same(id, "test", test[id], f["test"])
    same(id, "also", also[id], f["also"]); same(id, "note", note[id], f["note"])
  }
  k = $1 SUBSEP id
  v = f["virtual_ms"] + 0
  w = f["wall_ms"] + 0
  if (!(k in has)) {
    has[k] = 1
    output[k] = f["output"]; ends[k] = f["ends"]; check[k] = f["check"]
    vmin[k] = v; vmax[k] = v; wall[k] = w
  } else {
    same(id, "output in " $1, output[k], f["output"]); same(id, "ends in " $1, ends[k], f["ends"])
    if (f["check"] != "clean") check[k] = check[k] == "clean" ? f["check"] : check[k] "; " f["check"]
    if (v < vmin[k]) vmin[k] = v
    if (v > vmax[k]) vmax[k] = v
    if (w > wall[k]) wall[k] = w
  }
  next
}

function ms(v) { return sprintf("%.1f", v) }
function virtual_text(k) {
  return (ms(vmin[k]) == ms(vmax[k]) ? ms(vmin[k]) : ms(vmin[k]) " to " ms(vmax[k])) " ms"
}
function wall_text(k) { return sprintf(wall[k] < 10 ? "%.1f" : "%.0f", wall[k]) " ms" }

# A cell that one source's rows fill.
function own(key, k) {
  if (key == "output") return output[k]
  if (key == "ends") return ends[k]
  if (key == "check") return check[k]
  if (key == "vw") return virtual_text(k) " / " wall_text(k)
}
# What decides whether the sources agree on a cell: for the times, the
# virtual time alone.
function compared(key, k) { return key == "vw" ? virtual_text(k) : own(key, k) }

# The cell as the page gives it: the primary source's when every source has
# the line and agrees, else each source's under its name.
function flavoured(key, id,   i, n, k, first, agree, text) {
  n = 0; agree = 1
  for (i = 1; i <= nsrc; i++) {
    k = src[i] SUBSEP id
    if (!(k in has)) { agree = 0; continue }
    if (++n == 1) first = compared(key, k)
    else if (compared(key, k) != first) agree = 0
  }
  if (agree) return own(key, primary SUBSEP id)
  text = ""
  for (i = 1; i <= nsrc; i++) {
    k = shown[i] SUBSEP id
    if (k in has) text = text (text == "" ? "" : "; ") shown[i] ": " own(key, k)
  }
  return text
}

function tests(id,   n, i, a, text) {
  text = "`" test[id] "`"
  n = split(also[id], a, ",")
  for (i = 1; i <= n; i++) text = text ", `" a[i] "`"
  if (note[id] != "") text = text "; " note[id]
  return text
}

function cell(key, id) {
  if (key == "input") return input[id]
  if (key == "test") return tests(id)
  return flavoured(key, id)
}

# A table cell may hold anything but a bare '|'.
function escaped(text,   at, done) {
  done = ""
  while ((at = index(text, "|")) > 0) {
    done = done substr(text, 1, at - 1) "\\|"
    text = substr(text, at + 1)
  }
  return done text
}

function plain_table(name, heading,   i, c, line, rule) {
  line = "| " heading; rule = "|---"
  for (c = 2; c <= ncol; c++) { line = line " | " colhead[c]; rule = rule "|---" }
  print line " |"
  print rule "|"
  for (i = 1; i <= nids[name]; i++) {
    line = "|"
    for (c = 1; c <= ncol; c++) line = line " " escaped(cell(colkey[c], ids[name, i])) " |"
    print line
  }
}

# A table set out by the rows' input (down) and column (across), each column
# with its times beside it; the tests that show it follow the table.
function pivot_table(name, heading,   i, j, r, c, id, nr, nc, label, col, at, line, rule, seen,
                     testline, s, k) {
  nr = 0; nc = 0; split("", seen)
  for (i = 1; i <= nids[name]; i++) {
    id = ids[name, i]
    if (!(("r" SUBSEP input[id]) in seen)) { seen["r", input[id]] = 1; label[++nr] = input[id] }
    if (!(("c" SUBSEP column[id]) in seen)) { seen["c", column[id]] = 1; col[++nc] = column[id] }
    at[input[id], column[id]] = id
    for (s = 1; s <= nsrc; s++) {
      k = src[s] SUBSEP id
      if ((k in has) && check[k] != "clean") die("row " id " (" src[s] "): check " check[k])
    }
    if (index(testline, tests(id)) == 0) testline = testline (testline == "" ? "" : "; ") tests(id)
  }
  line = "| " heading; rule = "|---"
  for (c = 1; c <= nc; c++) { line = line " | " col[c] " | Virtual / wall"; rule = rule "|---|---" }
  print line " |"
  print rule "|"
  for (r = 1; r <= nr; r++) {
    line = "| " escaped(label[r])
    for (c = 1; c <= nc; c++) {
      if ((label[r], col[c]) in at) {
        id = at[label[r], col[c]]
        line = line " | " escaped(flavoured("ends", id)) " | " escaped(flavoured("vw", id))
      } else {
        line = line " | - | -"
      }
    }
    print line " |"
  }
  print ""
  print "Test: " testline "."
}

/^@@#/ { next }
/^@@(table|pivot) / {
  rest = substr($0, 3)
  sp = index(rest, " ")
  kind = substr(rest, 1, sp - 1)
  rest = substr(rest, sp + 1)
  name = rest; heading = ""
  if ((sp = index(rest, " ")) > 0) { name = substr(rest, 1, sp - 1); heading = substr(rest, sp + 1) }
  if (!(name in nids)) die("the template's " kind " " name " has no rows")
  placed[name] = 1
  if (kind == "table") plain_table(name, heading)
  else pivot_table(name, heading)
  next
}
/^@@/ { die("template line not understood: " $0) }
{ print }

END {
  if (failed) exit 1
  for (name in nids) if (!(name in placed)) die("rows of table " name " have no place in the template")
}
AWK
)
awk -v sources="${names[*]}" "$program" "$tmp/rows" "$template" >"$tmp/page.md"

# Every test the page cites (`Suite.Name`) must exist, so a renamed test
# shows here rather than as a stale name on the page.
cat "$here"/tests/*.cpp "$here"/tests/dos/*.cpp | tr '\n' ' ' |
  grep -oE 'TEST(_F|_P)? *\( *[A-Za-z0-9_]+ *, *[A-Za-z0-9_]+ *\)' |
  sed -E 's/.*\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+) *\)/\1.\2/' | sort -u >"$tmp/known"
grep -oE '`[A-Z][A-Za-z0-9_]*\.[A-Z][A-Za-z0-9_]*`' "$tmp/page.md" | tr -d '`' | sort -u >"$tmp/cited"
missing=$(comm -23 "$tmp/cited" "$tmp/known")
if [ -n "$missing" ]; then
  echo "robustness: the page cites tests that do not exist:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  exit 1
fi

mkdir -p "$(dirname "$out")"
cp "$tmp/page.md" "$out"
echo "robustness: wrote $out" >&2
