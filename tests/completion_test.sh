#!/bin/bash
# Tests of completion/durvo.bash: sources it and calls the completion
# function with made-up command lines, as bash would. Exits 0 when every
# case passes, 1 with a message per failing case otherwise. Needs bash, and
# mktemp, mkdir, chmod and rm for its fixture; not the bash-completion
# package.

set -u

here=.
[[ ${BASH_SOURCE[0]} == */* ]] && here=${BASH_SOURCE[0]%/*}
here=$(cd -- "$here" && pwd) || exit 1
completion=$here/../completion/durvo.bash

root=$(mktemp -d "${TMPDIR:-/tmp}/durvo-completion.XXXXXX") || exit 1
trap 'rm -rf -- "$root"' EXIT

# shellcheck source=completion/durvo.bash
source "$completion" || {
    echo "FAIL: $completion cannot be sourced"
    exit 1
}
if [[ $(complete -p durvo 2>/dev/null) != *'-F _durvo'*' durvo' ]]; then
    echo "FAIL: sourcing does not register _durvo for durvo"
    exit 1
fi

# Fixture: profiles in every place of the lookup, a durvo on a private PATH,
# and a tree to complete directories in.
mkdir -p "$root/xdg/durvo" "$root/home/.config/durvo" "$root/bin" "$root/other" \
    "$root/etc" "$root/tree/alpha" "$root/tree/beta" "$root/tree/My Music" \
    "$root/tree/.hidden" "$root/tree/-dash"
: >"$root/tree/afile"
: >"$root/tree/another-file"
printf '#!/bin/sh\n' >"$root/bin/durvo"
printf '#!/bin/sh\n' >"$root/other/durvo"
chmod +x "$root/bin/durvo" "$root/other/durvo"

# The user's profile: headers as the program reads them, and lines that look
# like headers but are not.
cat >"$root/xdg/durvo/durvo.ini" <<'EOF'
; sample
[durvo]
Dump=tar -cf x -T "%list%"
[Weekly] the rest of the line is ignored
Dump=true
 [indented]
[no closing bracket
[ blank]
[]
[tar]
Dump=true
[weekly]
[two words]
EOF
printf '[crlf]\r\nDump=true\r\n[dos]\r\n\x1a\n[after-ctrl-z]\n' >>"$root/xdg/durvo/durvo.ini"
printf '[home]\n' >"$root/home/.config/durvo/durvo.ini"
printf '[beside]\n' >"$root/bin/durvo.ini"
printf '[other]\n' >"$root/other/durvo.ini"
printf '[system]\n' >"$root/etc/durvo.ini"
printf '[named]\n[also]\n' >"$root/named.ini"

_durvo_sysconfdir=$root/etc
base_env() {
    unset DURVO
    HOME=$root/home
    XDG_CONFIG_HOME=$root/xdg
    PATH=$root/bin:/usr/bin:/bin
}

failures=0

# Sorts the arguments into the array `sorted`, with bash alone.
sort_words() {
    sorted=("$@")
    local i j t
    for ((i = 1; i < ${#sorted[@]}; i++)); do
        t=${sorted[i]}
        for ((j = i - 1; j >= 0; j--)); do
            [[ ${sorted[j]} > $t ]] || break
            sorted[j + 1]=${sorted[j]}
        done
        sorted[j + 1]=$t
    done
}

# check NAME EXPECTED WORD...: completes the last WORD of the command line
# made of the WORDs and compares the candidates, in any order, with the
# ";"-separated EXPECTED (empty for none). Returns 1 on a mismatch.
check() {
    local name=$1 expected=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _durvo "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    sort_words "${COMPREPLY[@]}"
    local IFS=';'
    local got="${sorted[*]}"
    local -a want=()
    [[ -z $expected ]] || IFS=';' read -r -a want <<<"$expected"
    sort_words "${want[@]}"
    if [[ $got != "${sorted[*]}" ]]; then
        echo "FAIL: $name"
        echo "  command line: $*"
        echo "  expected:     ${sorted[*]:-(nothing)}"
        echo "  got:          ${got:-(nothing)}"
        failures=$((failures + 1))
        return 1
    fi
}

slash_options='/c;/D;/i;/s;/t'
all_options="$slash_options;--;--explain;--help;--version"
tree_dirs='-dash;.hidden;alpha;beta;My Music'
# Styles are quoted for the command line; directories are left to readline.
xdg_styles='durvo;Weekly;tar;two\ words;crlf;dos'

# Options and where they may stand, run in the tree so that directories
# are relative names. afile and another-file are files and never offered;
# hidden directories are offered, since a directory argument may be one.
base_env
cd "$root/tree" || exit 1
check "first argument: options and directories" "$all_options;$tree_dirs" durvo ""
check "a slash: the slash options only, no absolute directories" "$slash_options" durvo /
check "a dash: the dash words and the directories that begin with it" \
    "--;--explain;--help;--version;-dash" durvo -
check "--h completes --help" "--help" durvo --h
check "--e completes --explain" "--explain" durvo --e
check "combined letters stay options" "$slash_options" durvo /ti /
check "after an option: still options" "$all_options;$tree_dirs" durvo /t ""
check "after --help: still where an option may stand" "$slash_options" durvo --help /
check "after --: directories only" "$tree_dirs" durvo /t -- ""
check "after --: an absolute path is a directory" "$root/tree/alpha" durvo -- "$root/tree/a"
check "after a directory argument: directories only" "alpha" durvo beta a
check "after a directory argument a slash word is a directory" "$root/tree/beta" \
    durvo alpha "$root/tree/b"
check "a hidden directory when asked for" ".hidden" durvo -- .h
check "a date after /D: nothing" "" durvo /D ""
check "a date after /tD: nothing" "" durvo /tD ""
check "after the date: options again" "$slash_options" durvo /D 08/09/26 /
check "a date inside the option argument: nothing" "" durvo /D08

# After --explain every argument is a path: files and directories.
tree_paths="$tree_dirs;afile;another-file"
check "after --explain: files and directories" "$tree_paths" durvo --explain ""
check "after options and --explain: paths by prefix" "afile;alpha;another-file" \
    durvo /i /s tar --explain a
check "after --explain and a path: paths still" "afile;alpha;another-file" \
    durvo --explain beta a
check "after --explain a dash word is a path" "-dash" durvo --explain -
check "after --explain a slash word is a path" "$root/tree/afile;$root/tree/alpha;$root/tree/another-file" \
    durvo --explain "$root/tree/a"
check "--explain after --: a directory argument like any other" "$tree_dirs" \
    durvo -- --explain ""

# Style names after /s, from the user's profile.
check "styles after /s" "$xdg_styles" durvo /s ""
check "styles by prefix" "Weekly" durvo /s W
check "styles after combined letters" "$xdg_styles" durvo /ts ""
check "the value of /s is a style even when it begins with a slash" "" durvo /s /
check "a style inside the option argument" "/sWeekly" durvo /sW
check "a style inside combined letters" "/itstar" durvo /itsta
check "after the style: options again" "$all_options;$tree_dirs" durvo /s tar ""
check "/s /t names the style /t: options again after it" "$slash_options" durvo /s /t /
check "the later /s is completed too" "tar;two\ words" durvo /s durvo /s t

# The profile lookup.
base_env
DURVO=$root/named.ini check "DURVO names the profile" "named;also" durvo /s ""
# shellcheck disable=SC2034 # read by the completion function
(DURVO=./named.ini && cd "$root" &&
    check "a relative DURVO is relative to the current directory" "named;also" durvo /s "") ||
    failures=$((failures + 1))
DURVO=durvo-completion-test-$$-absent.ini \
    check "a bare DURVO names a file in /etc, and nothing else is looked at" "" durvo /s ""
DURVO=$root/absent.ini check "a DURVO file that does not exist gives no styles" "" durvo /s ""
DURVO='' check "an empty DURVO gives no styles" "" durvo /s ""

base_env
unset XDG_CONFIG_HOME
check "without XDG_CONFIG_HOME: ~/.config" "home" durvo /s ""

base_env
# shellcheck disable=SC2034 # read by the completion function
XDG_CONFIG_HOME=$root/nowhere
check "no user profile: beside the durvo on PATH" "beside" durvo /s ""
check "beside the durvo named with a path" "other" "$root/other/durvo" /s ""
PATH=/usr/bin:/bin
check "no durvo on PATH: the configuration directory" "system" durvo /s ""
_durvo_sysconfdir=$root/nowhere
check "no profile anywhere: no styles" "" durvo /s ""
_durvo_sysconfdir=$root/etc

base_env
check "the first profile that exists wins, the others are not merged" "$xdg_styles" \
    durvo /s ""

if ((failures)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
