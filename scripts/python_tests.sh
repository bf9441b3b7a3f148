#!/usr/bin/env bash
# The Python package's tests, against the package and the tool of a build
# tree (default build/native), with the python3 that imports Debian's numpy
# (another python3 may come first on PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}

python=""
for candidate in /usr/bin/python3 "$(command -v python3 || true)"; do
  [ -x "$candidate" ] || continue
  if where=$("$candidate" -c 'import numpy, pybind11; print(numpy.__version__, numpy.__file__)' 2>/dev/null); then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "python tests: no python3 imports numpy and pybind11 (scripts/setup.sh installs python3-numpy)" >&2
  exit 1
fi
echo "== python: $python ($("$python" -V 2>&1), numpy ${where%% *} from $(dirname "$(dirname "${where#* }")"))"

# The extension must be built for this interpreter.
built=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ "$built" != "$python" ]; then
  cmake -S . -B "$build" -DPython3_EXECUTABLE="$python" -DLUSTRADO_PYTHON=ON >/dev/null
fi
cmake --build "$build" --target lustrado_python lustrado -j "$(( $(nproc 2>/dev/null || echo 2) < 4 ? $(nproc 2>/dev/null || echo 2) : 4 ))"

status=0
PYTHONPATH="$PWD/$build/python" LUSTRADO_TOOL="$PWD/$build/cli/lustrado" \
  "$python" -m pytest -q -p no:cacheprovider -c python/pytest.ini --rootdir python python/tests || status=$?
# 5: pytest found no tests, which is a failure here.
[ $status -eq 5 ] && echo "python tests: pytest collected no tests" >&2
exit $status
