# Sourced by tools/install-deps.sh and tools/build-bench.sh:
#   install_packages WHO LIST_FILE...
# installs the Debian packages of the lists (one a line, '#' starts a
# comment) that are missing. As root it runs apt-get; otherwise it prints the
# command and fails. WHO names the caller in what it prints.
install_packages() {
  local who="$1" pkg status
  shift
  local -a wanted missing=()
  mapfile -t wanted < <(cat "$@" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
  for pkg in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
  done
  if [[ ${#missing[@]} -eq 0 ]]; then
    echo "$who: all ${#wanted[@]} packages present"
    return 0
  fi
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "$who: run as root:"
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
