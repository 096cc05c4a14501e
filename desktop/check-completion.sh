#!/usr/bin/env bash
# Sources the bash completion of eprom-load and completes command lines the
# way bash would (COMP_WORDS split at '=', COMP_CWORD on the last word), then
# checks that every option eprom-load --help lists is offered.
#   check-completion.sh COMPLETION_FILE EPROM_LOAD
set -uo pipefail
completion=$1
program=$(realpath "$2")

# shellcheck source=/dev/null
source "$completion" || { echo "cannot source $completion" >&2; exit 1; }

# Files to complete, in a folder of their own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch rom.hex rom.bin other.s19
mkdir rombank

# complete WORD... : fills COMPREPLY for the last word, as bash would.
complete_words() {
    COMP_WORDS=(eprom-load "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _eprom_load eprom-load "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}
sorted() { printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' '; }

failures=0
# Each line: the expected replies | the words after eprom-load ('' is the
# empty word being completed).
while IFS='|' read -r expected words; do
    [[ -z $expected && -z $words ]] && continue
    eval "set -- $words"
    complete_words "$@"
    got=$(sorted "${COMPREPLY[@]}")
    want=$(eval "sorted $expected")
    if [[ $got != "$want" ]]; then
        echo "eprom-load $words: got [$got], expected [$want]" >&2
        failures=$((failures + 1))
    fi
done <<'CASES'
auto ihex srec bin elf             | --format ''
srec                               | --format s
all even odd                       | --lane ''
record halved                      | --lane-address ''
1 2                                | --lpt ''
default                            | --delay ''
2716 2732 2764 27128 27256 27512 27C16 27C32 27C64 27C128 27C256 27C512 27SF256 27SF512 | --size 27
27C16 27C32 27C64 27C128 27C256 27C512 | --size 27C
16K                                | --size 16
6116 6264 62256 64K                | --size 6
sim                                | --port s
json                               | --report = ''
json                               | --report = j
--report=json                      | --report=
FF 00                              | --fill = ''
--fill=00                          | --fill=0
--fill                             | --fi
1,2 2,1                            | --pair = ''
2,1                                | --pair 2
--lane --lane-address              | --la
--report --report=json             | --rep
                                   | --offset ''
                                   | --settle 1
rom.bin rom.hex rombank            | r
rom.bin rom.hex rombank            | --dump r
rom.bin rom.hex rombank            | --trace ro
rom.bin rom.hex rombank            | --format bin r
rom.bin rom.hex rombank            | --watch r
rom.bin rom.hex rombank            | --report r
--full                             | --format bin --fu
                                   | --poll = ''
rom.bin rom.hex rombank            | --watch --poll r
CASES

# --port offers the four back-ends and every printer port device there is.
complete_words --port ''
want=$(sorted auto sim ppdev raw /dev/parport*)
[[ $(compgen -G '/dev/parport*') ]] || want=$(sorted auto sim ppdev raw)
got=$(sorted "${COMPREPLY[@]}")
if [[ $got != "$want" ]]; then
    echo "eprom-load --port '': got [$got], expected [$want]" >&2
    failures=$((failures + 1))
fi

# --size and --format offer what the program takes: its refusal of a word
# that is none of them lists them all.
for option in --size --format; do
    said=$("$program" "$option" '?' rom.hex 2>&1 | head -n 1)
    listed=$(sed -E 's/^.*must be (one of )?//; s/ or a part:/,/; s/ or /, /g; s/, /\n/g' <<<"$said")
    complete_words "$option" ''
    got=$(sorted "${COMPREPLY[@]}")
    want=$(sorted $listed)
    if [[ -z $listed || $got != "$want" ]]; then
        echo "eprom-load $option '': got [$got], the program takes [$want] ($said)" >&2
        failures=$((failures + 1))
    fi
done

# Every long option of the program's own --help is offered after "--".
help=$("$program" --help) || { echo "$program --help failed" >&2; exit 1; }
complete_words --
offered=" ${COMPREPLY[*]} "
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    if [[ $offered != *" $option "* ]]; then
        echo "eprom-load --help lists $option, which the completion does not offer" >&2
        failures=$((failures + 1))
    fi
done

if ((failures > 0)); then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "bash completion of eprom-load: all checks passed"
