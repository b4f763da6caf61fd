#!/usr/bin/env bash
# The lines that pavo7-update can write to its operator, as its sources write them:
#   program_messages.sh ROOT
# Reads the program's sources (ROOT/updater, platform, target, bridge and image; *.cpp and *.h)
# and prints one line a line of text that the program can write, with each printf conversion
# (%s, %u, %lld, ...) as it stands. A line comes from
#   - a string literal (adjacent literals joined, as the compiler joins them) that is an argument
#     of WriteConsole or PrintConsole, the one way out of the program to its console (not one
#     handed to a function inside the argument list: a table's column names);
#   - a string made at run time that such a call writes by its name (NAME.c_str()), declared as
#     std::string NAME = "..." + x + "...": its literals, with %s for each other part;
#   - the station's own lines, Say(...) in updater/station.cpp (its one writer of lines of its own),
#     read the same way;
#   - a string constant (kName[] = "..." or *kName = "...") that such a call names as its text (not
#     one that fills a conversion of the text: that is part of the line the text makes), or whose
#     text ends a line ("\n"): the messages kept in a constant and handed on (RefuseImage,
#     FailTransfer).
# The text is cut at each "\n" (the blanks at a piece's ends kept: a piece that ends in one goes
# on in the next write); carriage returns and terminal escapes are dropped; a line with no
# letter outside its conversions (a "%s" alone, a table's padding) is left out. The usage is one
# message, its first line ("Usage: ..."): the rest of it is the option list, which
# tests/packaging/manual_page_test.sh holds to the manual page.
# Text made of pieces at run time and written through "%s" (the image file's refusal, a history
# line's problem, the progress line that snprintf formats) shows here as its format line only.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
root=$(cd "$1" && pwd)

sources=()
for folder in updater platform target bridge image; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r file; do
    sources+=("$file")
  done < <(find "$root/$folder" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
done
[ ${#sources[@]} -gt 0 ] || { echo "FAIL: no source of the program under $root" >&2; exit 1; }

# Each file as tokens: comments dropped, literals decoded ("\n" kept as \001), then the calls and
# constants found among them. Prints "CALL<TAB>text", "CONST<TAB>name<TAB>text", "NAMED<TAB>name".
for file in "${sources[@]}"; do
  cat "$file"
  printf '\n\002\n'  # the end of a file: no call or constant spans two
done | LC_ALL=C awk '
  function flush_token() {
    if (word != "") { kind[n] = "id"; text[n] = word; n++; word = "" }
  }
  function decode(s,    out, i, c, d) {
    out = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c != "\\") { out = out c; continue }
      d = substr(s, ++i, 1)
      if (d == "n") out = out "\001"
      else if (d == "r") ;
      else if (d == "t") out = out "\t"
      else if (d == "x") { i += 2 }          # \x1b: a terminal escape, dropped
      else out = out d                       # \" \\ \x27
    }
    return out
  }
  # The text of the expression from token K to the ";" or the ")" that ends it: its string
  # literals, with "%s" for each other operand of a "+" (a call, a name, a parenthesized part).
  function expression(k,    message, operand, depth, literals) {
    message = ""; operand = 0; depth = 0; literals = 0
    for (; k < n; k++) {
      if (kind[k] == "gone") continue
      if (kind[k] == "p" && (text[k] == "(" || text[k] == "[")) { depth++; operand = 1; continue }
      if (kind[k] == "p" && (text[k] == ")" || text[k] == "]")) { if (depth-- == 0) break; continue }
      if (depth > 0) continue
      if (kind[k] == "p" && (text[k] == ";" || text[k] == ",")) break
      if (kind[k] == "str") { if (operand) message = message "%s"; operand = 0; message = message text[k]; literals++ }
      else if (kind[k] == "p" && text[k] == "+") { if (operand) message = message "%s"; operand = 0 }
      else operand = 1
    }
    if (operand) message = message "%s"
    return literals ? message : ""
  }

  # A message made at run time and written by its string NAME (NAME.c_str(), or NAME for the
  # station: Say): the declaration before the call at token AT, "std::string NAME = ...".
  function built(name, at,    j, message) {
    for (j = at - 1; j > 0; j--) {
      if (kind[j] == "id" && text[j] == name && text[j - 1] == "string" && text[j + 1] == "=") break
    }
    if (j <= 0) return
    message = expression(j + 2)
    if (message != "") print "CALL\t" message
  }

  # The tokens of one file, then its calls and constants.
  function scan(    i, j, depth, name) {
    for (i = 0; i < n; i++) {
      # Adjacent literals are one.
      if (kind[i] == "str") {
        for (j = i + 1; j < n && kind[j] == "str"; j++) { text[i] = text[i] text[j]; kind[j] = "gone" }
      }
    }
    for (i = 0; i < n; i++) {
      # The lines of the station itself (updater/station.cpp): Say(the line, made of parts).
      if (kind[i] == "id" && text[i] == "Say" && text[i + 1] == "(" && text[i - 1] != "void" && text[i - 1] != "::") {
        if (kind[i + 2] == "id" && text[i + 3] == ")") built(text[i + 2], i)
        else if ((message = expression(i + 2)) != "") print "CALL\t" message
      }
      if (kind[i] == "id" && (text[i] == "WriteConsole" || text[i] == "PrintConsole") && text[i + 1] == "(" && kind[i + 1] == "p") {
        depth = 0
        argument = 0
        for (j = i + 1; j < n; j++) {
          if (kind[j] == "p" && text[j] == "(") depth++
          else if (kind[j] == "p" && text[j] == ")") { if (--depth == 0) break }
          else if (kind[j] == "p" && text[j] == "," && depth == 1) argument++
          else if (kind[j] == "str" && depth == 1) print "CALL\t" text[j]
          else if (kind[j] == "id" && text[j] ~ /^k[A-Z]/ && depth == 1 && argument == 1) print "NAMED\t" text[j]
          else if (kind[j] == "id" && depth == 1 && argument == 1 && text[j + 1] == "." && text[j + 2] == "c_str")
            built(text[j], i)
        }
      }
      if (kind[i] == "id" && text[i] ~ /^k[A-Z]/) {
        j = i + 1
        if (text[j] == "[" && text[j + 1] == "]") j += 2
        if (kind[j] == "p" && text[j] == "=") {
          for (j++; j < n && kind[j] == "gone"; j++) ;
          if (kind[j] == "str" && (kind[j + 1] == "p" && (text[j + 1] == ";" || text[j + 1] == ","))) print "CONST\t" text[i] "\t" text[j]
        }
      }
    }
    n = 0
  }
  BEGIN { n = 0; word = ""; state = "code" }
  $0 == "\002" { flush_token(); scan(); state = "code"; next }
  {
    line = $0 "\n"
    for (p = 1; p <= length(line); p++) {
      c = substr(line, p, 1)
      if (state == "block") {
        if (c == "*" && substr(line, p + 1, 1) == "/") { state = "code"; p++ }
        continue
      }
      if (state == "str") {
        if (c == "\\") { literal = literal c substr(line, p + 1, 1); p++; continue }
        if (c == "\"") { kind[n] = "str"; text[n] = decode(literal); n++; state = "code"; continue }
        literal = literal c
        continue
      }
      if (state == "chr") {
        if (c == "\\") { p++; continue }
        if (c == "\x27") state = "code"
        continue
      }
      # code
      if (c == "/" && substr(line, p + 1, 1) == "/") { flush_token(); break }
      if (c == "/" && substr(line, p + 1, 1) == "*") { flush_token(); state = "block"; p++; continue }
      if (c == "#" && word == "" && substr(line, 1, p - 1) ~ /^[ \t]*$/) { break }  # a preprocessor line
      if (c == "\"") { flush_token(); state = "str"; literal = ""; continue }
      if (c == "\x27") { flush_token(); state = "chr"; continue }
      if (c ~ /[A-Za-z0-9_]/) { word = word c; continue }
      flush_token()
      if (c !~ /[ \t\n\r]/) { kind[n] = "p"; text[n] = c; n++ }
    }
  }
' | LC_ALL=C awk -F'\t' '
  # The messages: every literal of a call, every constant a call names or that ends a line.
  $1 == "CALL" { emit($2); next }
  $1 == "NAMED" { named[$2] = 1; next }
  $1 == "CONST" { constant[$2] = $3; next }
  END {
    for (name in constant) {
      if (name in named || constant[name] ~ /\001$/) emit(constant[name])
    }
  }
  function emit(message,    count, lines, i, bare) {
    if (message ~ /^Usage: /) sub(/\001.*/, "", message)
    count = split(message, lines, "\001")
    for (i = 1; i <= count; i++) {
      bare = lines[i]
      gsub(/%[-+ #0-9.]*(hh|h|ll|l|z)?[sdicuxXfeEgGp%]/, "", bare)
      if (bare ~ /[A-Za-z]/) print lines[i]
    }
  }
' | LC_ALL=C sort -u
