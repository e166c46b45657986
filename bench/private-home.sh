# Sourced by the benchmarks once their scratch folder $work exists: HOME and the XDG folders lie in
# it, so that a run never reads or writes the user's settings, caches or virtual recorder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
