# Reads the link map of the terminal linked alone (GNU ld -Map) and writes a linker
# script that lays the terminal's code out first and its read-only data in a section of
# its own after the rest, each in one run and in the order the terminal alone has them.
# The terminal's start-up then touches the same pages it touched before the executable
# also held the update program and the tool server; their code follows the terminal's.
#
# An input section with a name of its own (-ffunction-sections, -fdata-sections) is named
# alone, wherever it comes from: any copy of it is the same function or datum. A shared
# name (".text", ".rodata.str1.1") is named with the object that holds it. The map must
# list symbols undemangled (-Wl,--no-demangle): each symbol of the terminal's sections
# names the section another object may hold it in (one object may give a constructor a
# section of its own where the terminal's has it as a second name of another).
#
# The library of the executable's entry point, which chooses the program and so runs in
# every one, is named with -v entry=LIBRARY; its code and data join the terminal's.
#
# Usage: awk -v entry=libpos_programs.a -v output=terminal-first.ld -f terminal_layout.awk \
#            terminal-alone.map

function object_pattern(file, name,    base, member) {
  if (match(file, /\([^()]+\)$/)) {
    member = substr(file, RSTART + 1, RLENGTH - 2)
    base = substr(file, 1, RSTART - 1)
    sub(/.*\//, "", base)
    return "*" base ":" member "(" name ")"
  }
  base = file
  sub(/.*\//, "", base)
  return "*" base "(" name ")"
}

function shared_name(name) {
  return name ~ /^\.text(\.(unlikely|hot|startup|exit))?$/ || name ~ /^\.rodata(\.(str|cst)[0-9.]*)?$/
}

function add(line) {
  if (!((out SUBSEP line) in seen)) {
    seen[out, line] = 1
    body[out] = body[out] "    " line "\n"
  }
}

function keep(name, size, file) {
  kept = 0
  if (size ~ /^0x0+$/ || !(out in wanted)) return
  kept = 1
  found[out] = 1
  add(shared_name(name) ? object_pattern(file, name) : "*(" name ")")
}

function emit(text) {
  print text > output
}

BEGIN {
  if (output == "") {
    print "terminal_layout.awk: no output file (-v output=FILE)" > "/dev/stderr"
    exit 2
  }
  wanted[".text"] = 1
  wanted[".rodata"] = 1
  body[".text"] = entry == "" ? "" : "    *" entry ":*(.text .text.*)\n"
  body[".rodata"] = entry == "" ? "" : "    *" entry ":*(.rodata .rodata.*)\n"
}

/^Linker script and memory map/ { in_map = 1; next }
!in_map { next }

# An output section begins in the first column.
/^\./ { out = $1; pending = ""; kept = 0; next }

# An input section: its name, then its address, size and file on the same line or, for a
# long name, on the next.
/^ \./ {
  kept = 0
  if (NF >= 4) keep($1, $3, $4)
  else pending = $1
  next
}
pending != "" && /^ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]+$/ {
  keep(pending, $2, $3)
  pending = ""
  next
}
# A symbol of the input section above.
kept && NF == 2 && /^ +0x[0-9a-f]+ +[A-Za-z_][A-Za-z0-9_.$]*$/ {
  add("*(" (out == ".text" ? ".text." : ".rodata.") $2 ")")
  next
}
{ pending = "" }

END {
  if (output == "") exit 2
  if (!found[".text"] || !found[".rodata"]) {
    print "terminal_layout.awk: no code or read-only data of the terminal in the map" > "/dev/stderr"
    exit 1
  }
  emit("/* Made by terminal_layout.awk from the link map of the terminal alone. */")
  emit("SECTIONS\n{\n  .text.terminal :\n  {\n" body[".text"] "  }\n}\nINSERT BEFORE .text;")
  # .fini, which every program runs at its end, stays next to the terminal's code; the
  # rest of the code follows it, in the order the default script gives .text.
  emit("SECTIONS\n{\n  .text.other_programs :\n  {")
  emit("    *(.text.unlikely .text.*_unlikely .text.unlikely.*)")
  emit("    *(.text.exit .text.exit.*)")
  emit("    *(.text.startup .text.startup.*)")
  emit("    *(.text.hot .text.hot.*)")
  emit("    *(SORT(.text.sorted.*))")
  emit("    *(.text .stub .text.* .gnu.linkonce.t.*)")
  emit("  }\n}\nINSERT AFTER .fini;")
  emit("SECTIONS\n{\n  .rodata.terminal :\n  {\n" body[".rodata"] "  }\n}\nINSERT AFTER .rodata;")
}
