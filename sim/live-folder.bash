# Sourced by ./run-handset and sim/sandbox: whether a folder may hold a
# handset's live files (its lock, screen, pipes and pid).  Both write there as
# root and bind what they find into the sandbox, so another user who could
# change the folder, or one of the folders above it, could swap in a link to
# any file of root's between a check and its use.

# live_folder_refusal DIR: prints why DIR may not be a live folder, and fails;
# prints nothing for one that may.  DIR is a resolved path (no link in it).
live_folder_refusal() {
    local dir=$1 uid owner mode path
    uid=$(id -u)
    read -r owner mode < <(stat -c '%u %a' -- "$dir" 2>/dev/null)
    if [[ ! -d $dir || -L $dir || -z $owner ]]; then
        echo "$dir is not a folder"
        return 1
    fi
    if ((owner != uid)); then
        echo "$dir is another user's (uid $owner)"
        return 1
    fi
    if ((8#$mode & 8#022)); then
        echo "$dir may be changed by other users (mode $mode)"
        return 1
    fi
    # Above it only root and the caller may change a folder, unless the
    # folder is sticky (as /tmp is): then nobody else can move the next one.
    path=$dir
    while [[ $path == /?* ]]; do
        path=${path%/*}
        path=${path:-/}
        read -r owner mode < <(stat -c '%u %a' -- "$path" 2>/dev/null)
        if [[ -z $owner ]] || ((owner != 0 && owner != uid)); then
            echo "$path, above $dir, is another user's (uid ${owner:-?})"
            return 1
        fi
        if ((8#$mode & 8#022 && !(8#$mode & 8#1000))); then
            echo "$path, above $dir, may be changed by other users (mode $mode)"
            return 1
        fi
        [[ $path != / ]] || break
    done
    return 0
}
