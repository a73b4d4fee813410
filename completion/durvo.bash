# bash completion for durvo(1)                               -*- shell-script -*-
#
# Completes the options, the style names of the profile after /s,
# directories for the directory arguments, and files and directories for
# the paths after --explain.

# The install's configuration directory, the last place of the profile
# lookup.
: "${_durvo_sysconfdir:=/etc}"

# The profile path a run of the program $1 would use: $DURVO (a bare name
# lies in /etc), else the first that exists of the user's profile, durvo.ini
# beside the program, and the one in the configuration directory.
_durvo_profile() {
    local program=$1 path
    if [[ -n ${DURVO+set} ]]; then
        if [[ $DURVO == */* ]]; then
            printf '%s\n' "$DURVO"
        else
            printf '%s\n' "/etc/$DURVO"
        fi
        return
    fi
    path=${XDG_CONFIG_HOME:-$HOME/.config}/durvo/durvo.ini
    if [[ -f $path ]]; then
        printf '%s\n' "$path"
        return
    fi
    # shellcheck disable=SC2088 # the tilde as typed, not expanded
    if [[ $program == '~/'* ]]; then
        program=$HOME/${program#'~/'}
    fi
    if [[ $program != */* ]]; then
        program=$(type -P -- "$program" 2>/dev/null)
    fi
    if [[ -n $program && -L $program ]] && type -P readlink >/dev/null 2>&1; then
        program=$(readlink -f -- "$program")
    fi
    if [[ -n $program ]]; then
        path=${program%/*}/durvo.ini
        if [[ -f $path ]]; then
            printf '%s\n' "$path"
            return
        fi
    fi
    path=$_durvo_sysconfdir/durvo.ini
    [[ -f $path ]] && printf '%s\n' "$path"
}

# The style names of the profile $1, one per line: the names of its section
# headers, each once whatever its letter case, in the order of the file.
_durvo_styles() {
    local file=$1 line name last=
    local -A seen=()
    [[ -f $file && -r $file ]] || return 0
    while IFS= read -r line || [[ -n $line ]]; do
        # Carriage returns are dropped; a Ctrl-Z ends the file.
        line=${line//$'\r'/}
        if [[ $line == *$'\x1a'* ]]; then
            line=${line%%$'\x1a'*}
            last=1
        fi
        if [[ $line == '['*']'* ]]; then
            name=${line#'['}
            name=${name%%']'*}
            if [[ -n $name && $name != [[:blank:]]* && $name != *[[:blank:]] &&
                -z ${seen[${name,,}]-} ]]; then
                seen[${name,,}]=1
                printf '%s\n' "$name"
            fi
        fi
        [[ -n $last ]] && break
    done <"$file"
    return 0
}

# Adds to COMPREPLY the styles that begin with $2, each written after the
# prefix $1 and quoted for the shell.
_durvo_add_styles() {
    local prefix=$1 partial=$2 style quoted
    local -a styles=()
    mapfile -t styles < <(_durvo_styles "$(_durvo_profile "${COMP_WORDS[0]}")")
    for style in "${styles[@]}"; do
        if [[ $style == "$partial"* ]]; then
            printf -v quoted '%q' "$prefix$style"
            COMPREPLY+=("$quoted")
        fi
    done
}

# Adds to COMPREPLY what `compgen $1` offers for the word $2: the
# directories (-d), or the files and directories (-f), that begin with it.
_durvo_add_names() {
    local -a names=()
    mapfile -t names < <(compgen "$1" -- "$2")
    COMPREPLY+=("${names[@]}")
    if ((${#names[@]})); then
        compopt -o filenames 2>/dev/null
    fi
    return 0
}

_durvo_add_dirs() {
    _durvo_add_names -d "$1"
}

# What the option argument $1 leaves for the next argument: "s" or "D" when
# its last letter is one that takes a value and the value is not in the
# argument itself, else nothing.
_durvo_pending_value() {
    local word=$1 i letter
    for ((i = 1; i < ${#word}; i++)); do
        letter=${word:i:1}
        if [[ $letter == [sD] ]]; then
            ((i + 1 == ${#word})) && printf '%s' "$letter"
            return
        fi
    done
}

_durvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local word pending='' options=1 explain=0 i letter
    COMPREPLY=()

    # Options come first; the first argument that does not begin with "/"
    # ends them ("--" ends them and is no directory argument itself). A
    # value option without its value in the same argument takes the next
    # argument, whatever it begins with. Every argument after --explain is
    # a path.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $pending ]]; then
            pending=
        elif ((options)); then
            if [[ $word == /* ]]; then
                pending=$(_durvo_pending_value "$word")
            elif [[ $word == --explain ]]; then
                explain=1
                break
            elif [[ $word != --help && $word != --version ]]; then
                options=0
            fi
        fi
    done

    if ((explain)); then
        _durvo_add_names -f "$cur"
        return 0
    elif [[ $pending == s ]]; then
        _durvo_add_styles "" "$cur"
        return 0
    elif [[ $pending == D ]]; then
        return 0 # a date
    elif ((!options)); then
        _durvo_add_dirs "$cur"
        return 0
    fi

    if [[ $cur == /* ]]; then
        # An option argument; a style or date written into it (/sweekly,
        # /tD08/09/26) is completed there.
        for ((i = 1; i < ${#cur}; i++)); do
            letter=${cur:i:1}
            if [[ $letter == s ]]; then
                if ((i + 1 < ${#cur})); then
                    _durvo_add_styles "${cur:0:i+1}" "${cur:i+1}"
                    return 0
                fi
                break
            elif [[ $letter == D ]]; then
                ((i + 1 < ${#cur})) && return 0
                break
            fi
        done
        mapfile -t COMPREPLY < <(compgen -W '/c /D /i /s /t' -- "$cur")
        return 0
    fi

    mapfile -t COMPREPLY < <(compgen -W '/c /D /i /s /t -- --explain --help --version' -- "$cur")
    _durvo_add_dirs "$cur"
    return 0
}

complete -F _durvo durvo
