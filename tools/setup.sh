#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing. As root it
# uses apt-get; otherwise it names what to install and fails.
set -euo pipefail

packages=(r-base-dev r-cran-testthat cmake g++ make libgtest-dev libbenchmark-dev
  r-cran-future r-cran-future.apply r-cran-future.batchtools r-cran-progressr
  r-cran-knitr r-cran-markdown r-cran-bench r-cran-rlang qpdf "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
