#!/usr/bin/env bash
# Writes docs/robustness.md: the prose of docs/robustness.md.in with the
# tables made from the rows that the robustness tests print
# (tests/support/doc_row.h), run in both flavours on the simulated PC and
# under each DOS program in DOSBox. A line of a table is keyed by its row's
# id: every case with that id, in either flavour, fills it; the figures are
# TALLOP32's, and a cell where TALLOP16's differ gives both. A row of a DOS
# program (program=NAME) fills that program's column of the line, and every
# line must have one from each DOS program, saying what happened there or
# why the case cannot be tried there.
#
#   bash scripts/robustness.sh
#
# The DOS columns come from tests/dos/test_dos_robustness.cpp, which needs
# dosbox (about two and a half minutes): without it no page is written, so
# that the DOS columns are never dropped or left stale.
#
# Settings: BUILD (a build directory whose tests are run as they are;
# without it build/ is configured if need be and the tests are built
# there), OUT (the page to write, default docs/robustness.md).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT:-$here/docs/robustness.md}"
template="$here/docs/robustness.md.in"

# The programs whose rows fill the page: name, then test binary. The first
# is the one whose figures the page gives. The last binary's rows are the DOS
# programs', each row naming its program.
sources=("TALLOP32 test_robustness32" "TALLOP16 test_robustness16" "DOS test_dos_robustness")

if ! command -v dosbox >/dev/null 2>&1; then
  echo "robustness: dosbox is not installed: the page's DOS columns cannot be written" >&2
  exit 1
fi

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
unset 'names[${#names[@]}-1]' # the DOS programs name themselves

program=$(cat <<'AWK'
# The rows: source TAB "row:" TAB key=value ... The template: copied, with
# "@@table NAME HEADING" and "@@pivot NAME HEADING" lines made into tables.
# A row with a program is a DOS program's: it goes to that program's cells.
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
  if (f["program"] != "") { dos_row(); next }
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

# A DOS program's row. A line that no simulated-PC case has is the DOS
# programs' own: its first row gives the input.
function dos_row(   p, k) {
  p = f["program"]
  if (!(p in dosprog)) { dosprog[p] = 1; ndos++ }
  if (!(id in table)) {
    if (f["input"] == "") die("row " id " of " p ": a line of DOS programs only needs an input")
    table[id] = f["table"]
    if (!(f["table"] in nids)) nids[f["table"]] = 0
    ids[f["table"], ++nids[f["table"]]] = id
    input[id] = f["input"]; test[id] = f["test"]; note[id] = f["note"]
    dosonly[id] = 1
  } else {
    same(id, "table", table[id], f["table"])
    if (dosonly[id]) {
      if (f["input"] != "") same(id, "input", input[id], f["input"])
      same(id, "test", test[id], f["test"]); same(id, "note", note[id], f["note"])
    } else if (f["input"] != "") {
      die("row " id " of " p ": the line's input is the simulated PC's")
    }
  }
  if (!dosonly[id]) {
    if (!((id, f["test"]) in dostest_seen)) {
      dostest_seen[id, f["test"]] = 1
      dostests[id] = dostests[id] (dostests[id] == "" ? "" : ", ") "`" f["test"] "`"
    }
    if (f["note"] != "") {
      if ((id in dosnote) && dosnote[id] != f["note"]) same(id, "note on DOS", dosnote[id], f["note"])
      dosnote[id] = f["note"]
    }
  }
  k = p SUBSEP id
  if (!(k in dhas)) {
    dhas[k] = 1
    dsetting[k] = f["setting"]; doutput[k] = f["output"]; dends[k] = f["ends"]
    duntried[k] = f["untried"]; dcheck[k] = f["check"]
  } else {
    same(id, "setting in " p, dsetting[k], f["setting"])
    same(id, "output in " p, doutput[k], f["output"]); same(id, "ends in " p, dends[k], f["ends"])
    same(id, "untried in " p, duntried[k], f["untried"])
    if (f["check"] != dcheck[k]) dcheck[k] = dcheck[k] "; " f["check"]
  }
}

# The DOS programs in the order their columns stand.
function dos_programs(   p, i, j, t) {
  if (ndos_sorted == ndos) return
  ndos_sorted = 0
  for (p in dosprog) shown_dos[++ndos_sorted] = p
  for (i = 1; i <= ndos_sorted; i++)
    for (j = i + 1; j <= ndos_sorted; j++)
      if (shown_dos[j] < shown_dos[i]) { t = shown_dos[i]; shown_dos[i] = shown_dos[j]; shown_dos[j] = t }
}

# What a DOS program did with the line: its setting where it differs from
# the input, the output, how it ended and the machine after; or why the
# line cannot be tried there.
function dos_cell(p, id,   k, text) {
  k = p SUBSEP id
  if (!(k in dhas)) die("line " id " has no row of " p)
  if (duntried[k] != "") return "not tried: " duntried[k]
  text = doutput[k] "; " dends[k] "; " dcheck[k]
  if (dsetting[k] != "") text = dsetting[k] "; " text
  return text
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
  if (dostests[id] != "") text = text "; on DOS " dostests[id]
  if (dosnote[id] != "") text = text "; " dosnote[id]
  return text
}

function cell(key, id) {
  if (key == "input") return input[id]
  if (key == "test") return tests(id)
  if (dosonly[id]) return "-"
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

# The simulated PC's columns, then one for each DOS program before the
# tests; a table of DOS programs' lines only has none of the former.
function plain_table(name, heading,   i, c, d, id, line, rule, simulated) {
  dos_programs()
  simulated = 0
  for (i = 1; i <= nids[name]; i++) if (!dosonly[ids[name, i]]) simulated = 1
  line = "| " heading; rule = "|---"
  for (c = 2; c < ncol; c++) if (simulated) { line = line " | " colhead[c]; rule = rule "|---" }
  for (d = 1; d <= ndos_sorted; d++) { line = line " | " shown_dos[d]; rule = rule "|---" }
  print line " | " colhead[ncol] " |"
  print rule "|---|"
  for (i = 1; i <= nids[name]; i++) {
    id = ids[name, i]
    line = "| " escaped(cell("input", id)) " |"
    for (c = 2; c < ncol; c++) if (simulated) line = line " " escaped(cell(colkey[c], id)) " |"
    for (d = 1; d <= ndos_sorted; d++) line = line " " escaped(dos_cell(shown_dos[d], id)) " |"
    print line " " escaped(cell("test", id)) " |"
  }
}

# A table set out by the rows' input (down) and column (across), each column
# with its times beside it; the tests that show it follow the table.
function pivot_table(name, heading,   i, j, r, c, d, id, nr, nc, label, col, at, line, rule, seen,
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
  dos_programs()
  line = "| " heading; rule = "|---"
  for (c = 1; c <= nc; c++) {
    line = line " | " col[c] " | Virtual / wall"; rule = rule "|---|---"
    for (d = 1; d <= ndos_sorted; d++) { line = line " | " shown_dos[d]; rule = rule "|---" }
  }
  print line " |"
  print rule "|"
  for (r = 1; r <= nr; r++) {
    line = "| " escaped(label[r])
    for (c = 1; c <= nc; c++) {
      if ((label[r], col[c]) in at) {
        id = at[label[r], col[c]]
        line = line " | " escaped(flavoured("ends", id)) " | " escaped(flavoured("vw", id))
        for (d = 1; d <= ndos_sorted; d++) line = line " | " escaped(dos_cell(shown_dos[d], id))
      } else {
        line = line " | - | -"
        for (d = 1; d <= ndos_sorted; d++) line = line " | -"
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
  if (ndos == 0) die("no DOS program printed rows")
}
AWK
)
awk -v sources="${names[*]}" "$program" "$tmp/rows" "$template" >"$tmp/page.md"

# Every test the page cites (`Suite.Name`) must exist, so a renamed test
# shows here rather than as a stale name on the page. A suite's name has a
# lower-case letter, which DOS file names on the page (`SONG.ZSM`) do not.
cat "$here"/tests/*.cpp "$here"/tests/dos/*.cpp | tr '\n' ' ' |
  grep -oE 'TEST(_F|_P)? *\( *[A-Za-z0-9_]+ *, *[A-Za-z0-9_]+ *\)' |
  sed -E 's/.*\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+) *\)/\1.\2/' | sort -u >"$tmp/known"
grep -oE '`[A-Z][A-Za-z0-9_]*[a-z][A-Za-z0-9_]*\.[A-Z][A-Za-z0-9_]*`' "$tmp/page.md" | tr -d '`' | sort -u >"$tmp/cited"
missing=$(comm -23 "$tmp/cited" "$tmp/known")
if [ -n "$missing" ]; then
  echo "robustness: the page cites tests that do not exist:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  exit 1
fi

mkdir -p "$(dirname "$out")"
cp "$tmp/page.md" "$out"
echo "robustness: wrote $out" >&2
