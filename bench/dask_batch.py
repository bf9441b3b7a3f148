"""Throughput of lustrado.dask.correct_files on a LocalCluster of N worker
processes against the tool's own batch (lustrado -j N) on the same files.

    PYTHONPATH=build/native/python /usr/bin/python3 bench/dask_batch.py \
        [--workers N] [--files 200] [--rounds 3] [--photo PATH] [--tool build/native/cli/lustrado]

The files are cut from one photograph (2 megapixels each, JPEG with the
photograph's metadata) into a temporary folder. The cluster is started
before the clock starts, as a long-lived cluster would be; its start-up is
reported on its own. Prints the median wall time of each and the ratio of
the batch's throughput to the tool's, and checks that both wrote the same
bytes.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

import lustrado
import lustrado.dask

ROOT = Path(__file__).resolve().parents[1]


def make_files(photo, folder, count, width=1632, height=1224):
    image = lustrado.read(photo)
    rows, cols = image.shape[:2]
    rng = np.random.default_rng(1)
    files = []
    for i in range(count):
        top = int(rng.integers(0, rows - height + 1))
        left = int(rng.integers(0, cols - width + 1))
        name = folder / f"p{i:03d}.jpg"
        lustrado.write(name, np.ascontiguousarray(image[top:top + height, left:left + width]), like=photo)
        files.append(name)
    return files


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def own_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    import distributed

    p = argparse.ArgumentParser()
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--files", type=int, default=200)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--photo", default="/work/shared/photos/wood.jpg")
    p.add_argument("--tool", default=str(ROOT / "build" / "native" / "cli" / "lustrado"))
    args = p.parse_args()

    work = Path(tempfile.mkdtemp(prefix="lustrado-bench-"))
    try:
        inputs = work / "in"
        inputs.mkdir()
        files = make_files(args.photo, inputs, args.files)
        env = dict(os.environ, XDG_CONFIG_HOME=str(work / "config"))
        os.environ["XDG_CONFIG_HOME"] = env["XDG_CONFIG_HOME"]

        started = time.perf_counter()
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                           worker_dashboard_address="127.0.0.1:0")
        client = distributed.Client(cluster)
        client.wait_for_workers(args.workers)
        startup = time.perf_counter() - started

        tool_times, batch_times, tool_cpu, batch_cpu = [], [], [], []
        for round_ in range(args.rounds):
            out_tool, out_batch = work / f"tool{round_}", work / f"batch{round_}"
            t, c = time.perf_counter(), children_cpu()
            subprocess.run([args.tool, "--no-config", "-q", "-j", str(args.workers), "-d", str(out_tool),
                            *map(str, files)], check=True, env=env)
            tool_times.append(time.perf_counter() - t)
            tool_cpu.append(children_cpu() - c)
            t, c = time.perf_counter(), sum(client.run(own_cpu).values())
            batch = lustrado.dask.correct_files(files, out_batch, client=client)
            batch_times.append(time.perf_counter() - t)
            batch_cpu.append(sum(client.run(own_cpu).values()) - c)
            assert len(batch.corrected) == len(files), batch
            for name in os.listdir(out_tool):
                assert (out_tool / name).read_bytes() == (out_batch / name).read_bytes(), name
            shutil.rmtree(out_tool)
            shutil.rmtree(out_batch)
        client.close()
        cluster.close()

        tool_s, batch_s = statistics.median(tool_times), statistics.median(batch_times)
        print(f"{args.files} files of {1632 * 1224 / 1e6:.1f} MP, {args.workers} worker processes, "
              f"{args.rounds} rounds, {os.cpu_count()} cores")
        print(f"lustrado -j {args.workers}:     {tool_s:6.2f} s ({args.files / tool_s:5.1f} files/s)  rounds "
              + " ".join(f"{x:.2f}" for x in tool_times))
        print(f"correct_files:      {batch_s:6.2f} s ({args.files / batch_s:5.1f} files/s)  rounds "
              + " ".join(f"{x:.2f}" for x in batch_times))
        print(f"cluster start-up:   {startup:6.2f} s (not in the figures above)")
        ratios = [t / b for t, b in zip(tool_times, batch_times)]
        print("throughput ratio correct_files / tool, each round: " + " ".join(f"{r:.2f}" for r in ratios)
              + f"; median {statistics.median(ratios):.2f}")
        print(f"CPU s, median: tool {statistics.median(tool_cpu):.2f}, workers {statistics.median(batch_cpu):.2f}; "
              "outputs byte for byte equal")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
