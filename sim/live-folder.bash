# Sourced by ./run-handset and sim/sandbox: whether a folder may hold a
# handset's live files (its lock, screen, pipes and pid).  Both write there as
# root and bind what they find into the sandbox, so another user who could
# change the folder, or one of the folders above it, could swap in a link to
# any file of root's between a check and its use.

# way_refusal PATH DIR: prints why PATH, a folder or link on the way to DIR,
# lets another user change what DIR names, and fails: it is another user's,
# or a folder (not sticky, as /tmp is: there nobody else can move the next
# one) that group or others may write.  Returns 2 where PATH is missing.
way_refusal() {
    local owner="" mode type
    { read -r owner mode type < <(stat -c '%u %a %F' -- "$1"); } 2>/dev/null
    [[ -n $owner ]] || return 2
    if ((owner != 0 && owner != $(id -u))); then
        echo "$1, on the way to $2, is another user's (uid $owner)"
        return 1
    fi
    if [[ $type == directory ]] && ((8#$mode & 8#022 && !(8#$mode & 8#1000))); then
        echo "$1, on the way to $2, may be changed by other users (mode $mode)"
        return 1
    fi
    return 0
}

# live_folder_refusal DIR: prints why DIR may not be a live folder, and fails;
# prints nothing for one that may.  DIR is a resolved path (no link in it):
# the caller's own folder, which only the caller may change, with every
# folder above it passing way_refusal.
live_folder_refusal() {
    local dir=$1 owner="" mode path
    { read -r owner mode < <(stat -c '%u %a' -- "$dir"); } 2>/dev/null
    if [[ ! -d $dir || -L $dir || -z $owner ]]; then
        echo "$dir is not a folder"
        return 1
    fi
    if ((owner != $(id -u))); then
        echo "$dir is another user's (uid $owner)"
        return 1
    fi
    if ((8#$mode & 8#022)); then
        echo "$dir may be changed by other users (mode $mode)"
        return 1
    fi
    path=$dir
    while [[ $path == /?* ]]; do
        path=${path%/*}
        path=${path:-/}
        way_refusal "$path" "$dir" || return 1
    done
    return 0
}

# made_in_refusal DIR PATH: prints why a folder on the way to PATH may not be
# made in DIR, and fails: DIR, resolved (it may be a link, or lie below one),
# or a folder above it fails way_refusal.
made_in_refusal() {
    local real path
    real=$(realpath -e -- "$1" 2>/dev/null) || { echo "$1 cannot be resolved"; return 1; }
    path=$real
    while :; do
        way_refusal "$path" "$2" || return 1
        [[ $path != / ]] || return 0
        path=${path%/*}
        path=${path:-/}
    done
}

# live_folder PATH WHO: makes PATH a live folder where nobody else can change
# it and sets live_dir to its resolved path; else says why, as WHO, and
# fails.  The path is made a part at a time, 0755 whatever the umask (mkdir
# follows no link at the name it makes), each only where the folder it is
# made in, resolved, passes, and each part is judged as it is then, a link
# not followed, so that nothing is made through another user's link or
# folder, nor in one.
live_folder() {
    local path=$1 why="" part prefix="" parts
    [[ $path == /* ]] || path=$PWD/$path
    IFS=/ read -r -a parts <<<"$path"
    for part in "${parts[@]}"; do
        [[ -n $part ]] || continue
        if [[ ! -e $prefix/$part && ! -L $prefix/$part ]]; then
            why=$(made_in_refusal "${prefix:-/}" "$path") || break
            mkdir -m 0755 -- "$prefix/$part" 2>/dev/null
        fi
        prefix+=/$part
        why=$(way_refusal "$prefix" "$path") || { why=${why:-$prefix cannot be made}; break; }
    done
    if [[ -z $why ]] && live_dir=$(realpath -e -- "$path") && why=$(live_folder_refusal "$live_dir"); then
        return 0
    fi
    echo "$2: refused as the live directory: ${why:-$path cannot be made}" >&2
    return 1
}
