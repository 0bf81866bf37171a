# Sourced by run.sh and test.sh: installs the Debian packages the build needs,
# once, when any of them is missing.
kiv_ensure_packages() {
  local wanted=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
                qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n libedit-dev pkg-config
                poppler-utils "$@")
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
