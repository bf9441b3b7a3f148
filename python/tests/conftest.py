"""Fixtures: the tool built beside the package, the sample photographs, and
a private settings folder so that no saved settings reach either."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PHOTOS = ROOT / "tests" / "data"
SAMPLES = ["astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg"]


def _tool():
    tool = os.environ.get("LUSTRADO_TOOL")
    if tool:
        return Path(tool)
    for build in ("native", "tool"):
        candidate = ROOT / "build" / build / "cli" / "lustrado"
        if candidate.exists():
            return candidate
    pytest.exit("the lustrado tool is not built (set LUSTRADO_TOOL or build the native preset)", 2)


@pytest.fixture(scope="session", autouse=True)
def private_settings(tmp_path_factory):
    config = tmp_path_factory.mktemp("config")
    old = os.environ.get("XDG_CONFIG_HOME")
    os.environ["XDG_CONFIG_HOME"] = str(config)
    yield config
    if old is None:
        os.environ.pop("XDG_CONFIG_HOME", None)
    else:
        os.environ["XDG_CONFIG_HOME"] = old


@pytest.fixture(scope="session")
def tool():
    """Runs the tool with the given arguments; returns its parsed report."""
    path = _tool()

    def run(*args, report=None):
        command = [str(path), "--no-config", "-q", *map(str, args)]
        if report is not None:
            command[3:3] = ["--report", str(report)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        assert done.returncode in (0, 1), done.stderr
        if report is not None:
            return json.loads(Path(report).read_text())["files"], done
        return None, done

    return run


@pytest.fixture(scope="session")
def photos():
    return [PHOTOS / name for name in SAMPLES]


def pytest_report_header(config):
    import numpy
    return f"python: {sys.executable}, numpy {numpy.__version__} from {os.path.dirname(numpy.__file__)}"
