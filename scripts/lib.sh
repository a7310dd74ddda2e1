# Shared helpers for scripts/run and scripts/test. Sourced, not executed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages listed in scripts/deps/<group>.txt for each group given.
# Asks apt only when something is missing, so repeated runs stay fast.
install_deps() {
    local pkgs=() missing=() group file p
    for group in "$@"; do
        for file in "$ROOT"/scripts/deps/$group.txt; do
            [ -f "$file" ] || continue
            while read -r p; do
                p="${p%%#*}"; p="${p//[[:space:]]/}"
                [ -n "$p" ] && pkgs+=("$p")
            done < "$file"
        done
    done
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# Every group except the test-only ones.
app_groups() {
    local f n
    for f in "$ROOT"/scripts/deps/*.txt; do
        n="$(basename "$f" .txt)"
        case "$n" in test*) ;; *) echo "$n" ;; esac
    done
}

all_groups() {
    local f
    for f in "$ROOT"/scripts/deps/*.txt; do basename "$f" .txt; done
}

# configure_build <build-dir> [cmake args...]
configure_build() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    cmake --build "$dir"
}
