#!/bin/bash
# The companion tools' bash completion as bash runs it: each file, sourced
# in a fresh bash, registers a function for its tool, and that function,
# given the words of a command line as bash hands them over (COMP_WORDS,
# COMP_CWORD), offers in COMPREPLY the options, their values and the
# operands that fit the last word.
#   check_bash_completion.sh COMPLETION_DIR
set -u
completions=$(cd "$1" && pwd) || exit 1
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir node1 node2
touch notes node.txt

failed=0
checked=0
# expect TOOL 'OFFERED' WORD... : completing the last WORD (which may be
# empty) after TOOL and the others offers OFFERED, sorted, one space apart.
expect() {
  local tool=$1 want=$2 got
  shift 2
  got=$(bash --norc --noprofile -c '
    file=$1; shift
    source "$file" || exit 3
    function=$(complete -p "$1" 2>/dev/null | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { echo "(no completion registered for $1)"; exit 0; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    "$function"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " " -
  ' bash "$completions/$tool" "$tool" "$@" 2>&1)
  checked=$((checked + 1))
  if [ "$got" != "$want" ]; then
    echo "FAILED: $tool $* <TAB>"
    echo "   offers: '$got'"
    echo "   wanted: '$want'"
    failed=$((failed + 1))
  fi
}

# Options, by a prefix; an abbreviation or a value before does not matter.
expect zibrel-inspect "--preview" --pre
expect zibrel-inspect "--show-password" --sh
expect zibrel-inspect "--preview" --user 5 --pre
expect zibrel-inspect "--preview" --us=5 --pre
expect zibrel-mknode "--extra-confs" --ex
expect zibrel-mknode "--apps --caller --extra-confs --force --help --users --version -f -h" -
expect zibrel-restore "--list" --li
expect zibrel-restore "--entry" JOURNAL --ent
expect zibrel-fakedoor "--conf-bit" --conf
expect zibrel-fakedoor "--security" --secu
# A number's value offers nothing, also after "=" or an abbreviation.
expect zibrel-inspect "" --user ""
expect zibrel-inspect "" --user = ""
expect zibrel-inspect "" --us ""
expect zibrel-mknode "" --users 1 --apps ""
expect zibrel-restore "" JOURNAL --entry ""
expect zibrel-fakedoor "" --security ""
# zibrel-restore's --field offers the names and groups of the door
# permissions file, in any letter case, escaped, or in the quote begun.
expect zibrel-restore 'Last-read\ pointers' JOURNAL --entry 1 --field last-r
expect zibrel-restore 'TPA\ section' JOURNAL --field = tpa
expect zibrel-restore 'Comment\ \(caller\'"'"'s\) Comment\ \(sysop\'"'"'s\)' JOURNAL --field comm
expect zibrel-restore '"Conference bit set 6"' JOURNAL --field '"conference bit set 6'
# Any other value is a file name, after "=" too.
expect zibrel-fakedoor "node.txt node1 node2 notes" --file no
expect zibrel-fakedoor "node.txt node1 node2 notes" --file = no
# A word that is an option's value takes none of its own: "--user" is
# --find's value here, and the next word is an operand.
expect zibrel-inspect "node1 node2" --find --user ""
# Operands: a DIR is a directory, a JOURNAL any file.
expect zibrel-inspect "node1 node2" no
expect zibrel-mknode "node1 node2" -f no
expect zibrel-restore "node.txt node1 node2 notes" no
# After "--" only operands: no options, and a dash begins a name.
expect zibrel-inspect "" -- --pre
expect zibrel-inspect "node1 node2" -- --user no
# A tool without operands offers no file names.
expect zibrel-fakedoor "" no
expect zibrel-fakedoor "--updated" --upd

echo "$checked completions checked, $failed wrong"
[ "$failed" -eq 0 ]
