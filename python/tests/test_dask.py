"""lustrado.dask on a real distributed cluster of worker processes."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import lustrado
import lustrado.dask

distributed = pytest.importorskip("distributed")

TIMEOUT = 600  # seconds; generous for a loaded two-core machine


@pytest.fixture(scope="module")
def client():
    # Workers find the package where this process found it.
    package = str(Path(lustrado.__file__).resolve().parents[1])
    path = os.environ.get("PYTHONPATH", "")
    if package not in path.split(os.pathsep):
        os.environ["PYTHONPATH"] = package + (os.pathsep + path if path else "")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster, timeout=TIMEOUT) as c:
        c.wait_for_workers(3, timeout=TIMEOUT)
        yield c


@pytest.fixture(scope="module")
def collection(tmp_path_factory, photos, tool):
    """40 small photographs (cut from the samples, PNG and JPEG with the
    sample's metadata), one damaged file, and the tool's outputs."""
    folder = tmp_path_factory.mktemp("photos")
    files = []
    for i in range(40):
        photo = photos[i % len(photos)]
        image = lustrado.read(photo)
        top, left = 7 * (i // 4), 11 * (i // 4)
        cut = np.ascontiguousarray(image[top:top + 120, left:left + 160])
        name = folder / f"p{i:02d}{photo.suffix}"
        lustrado.write(name, cut, like=photo if photo.suffix == ".jpg" else None)
        files.append(name)
    damaged = folder / "damaged.png"
    damaged.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    expected = tmp_path_factory.mktemp("tool")
    entries, done = tool("-d", expected, *files, damaged, report=expected / "report.json")
    (expected / "report.json").unlink()
    return files, damaged, expected, {Path(e["input"]).name: e for e in entries}, done.stderr


def listing(folder):
    return {p.name: (p.stat().st_mtime_ns, p.read_bytes()) for p in sorted(Path(folder).iterdir())}


def test_batch_equals_the_tool_and_a_second_call_creates_nothing(client, collection, tmp_path):
    files, damaged, expected, tool_entries, tool_stderr = collection
    out = tmp_path / "out"
    batch = lustrado.dask.correct_files(files + [damaged], out, client=client)
    assert batch.corrected == [str(f) for f in files]
    assert list(batch.failed) == [str(damaged)] and not batch.skipped
    assert batch.failed[str(damaged)] in tool_stderr
    assert sorted(os.listdir(out)) == sorted(os.listdir(expected))
    for name in os.listdir(expected):
        assert (out / name).read_bytes() == (expected / name).read_bytes(), name
    for entry in batch.report[:-1]:
        assert entry == dict(tool_entries[Path(entry["input"]).name], output=entry["output"])
    assert str(batch) == "40 corrected, 0 skipped, 1 failed"

    before = listing(out)
    again = lustrado.dask.correct_files(files + [damaged], out, client=client)
    assert listing(out) == before
    assert not again.corrected and len(again.skipped) == 40 and list(again.failed) == [str(damaged)]


def _install_killer(marker):
    """In a worker: the first file any worker starts ends its process while
    the output's temporary file is complete but not yet renamed."""
    import lustrado as package

    real = getattr(package, "_real_run_file", package._run_file)
    package._real_run_file = real

    def run_file(src, dst, keep, settings, parts, threads, progress, again=False):
        try:
            fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        except FileExistsError:
            return real(src, dst, keep, settings, parts, threads, progress, again)
        os.write(fd, f"{os.getpid()} {src}".encode())
        os.close(fd)

        def die_while_writing(done, total):
            if done >= 960:
                os._exit(1)

        return real(src, dst, keep, settings, parts, threads, die_while_writing, again)

    package._run_file = run_file


def _remove_killer():
    import lustrado as package

    package._run_file = getattr(package, "_real_run_file", package._run_file)


def test_a_worker_dying_mid_file_loses_nothing(client, collection, tmp_path):
    files, _, expected, _, _ = collection
    out = tmp_path / "out"
    marker = tmp_path / "killed"
    client.run(_install_killer, str(marker))
    try:
        batch = lustrado.dask.correct_files(files, out, client=client)
    finally:
        client.run(_remove_killer)
    killed_pid, killed_file = marker.read_text().split(" ", 1)
    assert int(killed_pid) not in client.run(os.getpid).values()
    assert batch.corrected == [str(f) for f in files] and not batch.failed and not batch.skipped
    assert killed_file in batch.corrected
    # Every output once, complete, and no temporary file.
    assert sorted(os.listdir(out)) == sorted(n for n in os.listdir(expected))
    for name in os.listdir(out):
        assert (out / name).read_bytes() == (expected / name).read_bytes(), name
    client.wait_for_workers(3, timeout=TIMEOUT)


def test_refused_batches_send_nothing(tmp_path, photos):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    for folder in ("a", "b"):
        (tmp_path / folder / "x.png").write_bytes(photos[0].read_bytes())
    cases = [
        ([tmp_path / "a" / "x.png", tmp_path / "b" / "x.png"], tmp_path / "out", {}, "both be written"),
        ([tmp_path / "a" / "x.png"], tmp_path / "a", {"suffix": "", "overwrite": True}, "over the input"),
        ([tmp_path / "a" / "x.png"], tmp_path / "out", {"contrast": 9}, "contrast must be from 1 to 5"),
        ([tmp_path / "a" / "x.png"], tmp_path / "out", {"skip": "nothing"}, "unknown part"),
    ]
    for paths, out, options, words in cases:
        # No client: a refused batch would fail before a cluster is started.
        with pytest.raises(ValueError, match=words):
            lustrado.dask.correct_files(paths, out, **options)
    assert sorted(os.listdir(tmp_path)) == ["a", "b"]


def test_command_on_the_cluster(client, collection, tmp_path):
    files, _, expected, _, _ = collection
    folder = files[0].parent
    env = dict(os.environ)
    command = [sys.executable, "-m", "lustrado.dask", "--scheduler", client.scheduler.address, "-d", tmp_path / "out",
               "--report", tmp_path / "report.json", str(folder / "p0*.png"), files[3]]
    done = subprocess.run(list(map(str, command)), capture_output=True, text=True, env=env, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    made = sorted(os.listdir(tmp_path / "out"))
    assert made == ["p00-corrected.png", "p01-corrected.png", "p02-corrected.png", "p03-corrected.jpg",
                    "p04-corrected.png", "p05-corrected.png", "p06-corrected.png", "p08-corrected.png",
                    "p09-corrected.png"]
    for name in made:
        assert (tmp_path / "out" / name).read_bytes() == (expected / name).read_bytes()
    report = json.loads((tmp_path / "report.json").read_text())
    assert sorted(Path(e["output"]).name for e in report["files"]) == made
    assert "9 corrected, 0 skipped, 0 failed" in done.stderr

    bad = subprocess.run([sys.executable, "-m", "lustrado.dask", "-d", str(tmp_path / "o"), "--contrast", "7",
                          str(files[0])], capture_output=True, text=True, timeout=TIMEOUT)
    assert bad.returncode == 2 and "contrast must be from 1 to 5, not 7" in bad.stderr
    assert not (tmp_path / "o").exists()


def test_cluster_listens_on_loopback_only(client):
    psutil = pytest.importorskip("psutil")
    pids = list(client.run(os.getpid).values()) + [os.getpid()]
    for pid in pids:
        for c in psutil.Process(pid).connections(kind="inet"):
            if c.status == psutil.CONN_LISTEN:
                assert c.laddr.ip == "127.0.0.1", (pid, c)
