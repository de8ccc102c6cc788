#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fixture generators need.
# Idempotent: asks apt only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ gettext clang lld libclang-rt-14-dev clang-tidy-14
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libyaml-dev
  libprotobuf-dev protobuf-compiler
  zlib1g-dev liblz4-dev libsnappy-dev libzstd-dev libssl-dev
  libmsgpack-cxx-dev libblosc-dev libflatbuffers-dev flatbuffers-compiler
  libcurl4-openssl-dev libcpp-httplib-dev libpugixml-dev
  libcairo2-dev libpango1.0-dev fonts-wqy-microhei libjemalloc-dev
  python3-numpy python3-pandas python3-scipy python3-msgpack python3-blosc
  python3-lz4 python3-snappy python3-protobuf python3-yaml python3-openpyxl python3-cryptography openssl
  lz4 zstd
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  # Passed through env: sudo drops the caller's environment.
  apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
  "${apt[@]}" update -q
  "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# The independent Arrow implementation the Feather tests check against, at the version
# package-lock.json pins; the tests skip that check where node is missing.
fixtures="$(dirname "${BASH_SOURCE[0]}")/fixtures"
if command -v npm > /dev/null && [[ ! -d "$fixtures/node_modules/apache-arrow" ]]; then
  echo "setup: installing the fixture scripts' npm packages"
  npm ci --prefix "$fixtures" --no-audit --no-fund --loglevel=error > /dev/null
fi
