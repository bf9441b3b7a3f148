"""Correcting a collection of photographs on a Dask cluster.

``correct_files`` sends one task per file to the cluster's workers. Each
worker reads its file from shared storage, corrects it and writes the output
into the output folder itself, through the tool's atomic write; only the
file's report entry comes back.
"""

import glob
import os
import socket
import sys
import threading
import uuid
from dataclasses import dataclass, field

import lustrado

__all__ = ["correct_files", "Batch"]


@dataclass
class Batch:
    """What a batch did.

    corrected: the inputs corrected by this call.
    skipped: input -> why it was left alone (its output exists, ...).
    failed: input -> the reason it could not be corrected.
    report: one entry per input, in the order given, as the tool's --report
        entries (settings and decisions for each corrected file).
    warnings: input -> what was changed on the way (16-bit samples written
        as 8-bit ones, damaged metadata left out, ...), as the tool warns.
    """

    corrected: list = field(default_factory=list)
    skipped: dict = field(default_factory=dict)
    failed: dict = field(default_factory=dict)
    report: list = field(default_factory=list)
    warnings: dict = field(default_factory=dict)

    def __str__(self):
        return f"{len(self.corrected)} corrected, {len(self.skipped)} skipped, {len(self.failed)} failed"

    def report_document(self):
        """The tool's report file: {"files": [entry, ...]}."""
        return {"files": self.report}


_tuned = False


def _correct_task(src, dst, keep_existing, again, settings, parts, threads, workers_per_host):
    """Runs on a worker: one file, written by the worker into its folder."""
    global _tuned
    if not _tuned:
        # A worker process corrects photograph after photograph, as the
        # tool's processes do: the same heap settings.
        lustrado._lustrado.keep_planes_on_the_heap()
        _tuned = True
    if not threads:
        # Files corrected side by side on one machine share its cores, as
        # with the tool's -j.
        host = socket.gethostname()
        try:
            from distributed import get_worker
            host = get_worker().address.rsplit(":", 1)[0]
        except (ImportError, ValueError):
            pass
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
        threads = max(1, min(lustrado.MAX_THREADS, cores // max(1, workers_per_host.get(host, 1))))
    status, entry, notes = lustrado._run_file(src, dst, keep_existing, settings, parts, threads, None, again)
    return status, entry, list(notes)


def _plan(paths, out_dir, suffix, overwrite):
    """Names each output and decides which inputs are left alone, as the tool
    does: [input, output, reason skipped or None] per path. Raises ValueError,
    before anything is done, when an output would be written over an input
    or two inputs would share one output."""
    jobs = []
    inputs = {}
    for path in paths:
        src = os.path.abspath(os.fspath(path))
        ident = _identity(src)
        jobs.append([src, os.path.join(out_dir, lustrado.derived_name(src, suffix)),
                     "it is given twice" if ident in inputs else None])
        inputs.setdefault(ident, src)
    # An input that is another input's corrected copy is not corrected again.
    derived_of = {}
    for src, dst, reason in jobs:
        if reason is None:
            derived_of.setdefault(_identity(dst), src)
    for job in jobs:
        owner = derived_of.get(_identity(job[0]))
        if job[2] is None and owner is not None and owner != job[0]:
            job[2] = f"it is the corrected copy of {owner}"
    for job in jobs:
        if job[2] is None and not overwrite and os.path.lexists(job[1]):
            job[2] = f"{job[1]} exists (overwrite replaces it)"
    corrected = {_identity(src) for src, _, reason in jobs if reason is None}
    targets = {}
    for src, dst, reason in jobs:
        if reason is not None:
            continue
        ident = _identity(dst)
        if ident in corrected:
            raise ValueError(f"refusing to run: the output of {src}, {dst}, would be written over the input "
                             f"{inputs[ident]}")
        if ident in targets:
            raise ValueError(f"refusing to run: the outputs of {targets[ident]} and {src} would both be "
                             f"written to {dst}")
        targets[ident] = src
    return jobs


def _identity(path):
    try:
        st = os.stat(path)
        return ("file", st.st_dev, st.st_ino)
    except OSError:
        return ("name", os.path.abspath(path))


def _workers_per_host(client):
    counts = {}
    for address, worker in client.scheduler_info().get("workers", {}).items():
        host = address.rsplit(":", 1)[0]
        counts[host] = counts.get(host, 0) + 1
    return counts


def _show_progress(futures):
    """distributed's progress bar: a widget in Jupyter, text in a terminal."""
    from distributed import progress
    from distributed.utils import is_kernel

    if is_kernel():
        try:
            progress(futures, notebook=True)
            return None
        except ImportError:  # no ipywidgets: the text bar in the cell's output
            pass
    elif not sys.stdout.isatty():
        return None
    bar = threading.Thread(target=progress, args=(futures,), kwargs={"notebook": False}, daemon=True)
    bar.start()
    return bar


def correct_files(paths, out_dir, *, client=None, suffix="-corrected", overwrite=False, again=False, retries=2,
                  **settings):
    """Corrects image files on a Dask cluster, one task per file.

    paths: the input files, on storage every worker sees under the same path.
    out_dir: the folder for the outputs, also shared; created when missing.
        Each output is NAME<suffix>.EXT, written by the worker through a
        temporary file renamed into place, so it is either absent or complete.
    client: the distributed.Client of the cluster; default the current
        client, else a LocalCluster of one worker process per core on this
        machine (listening on 127.0.0.1 only), closed again at the end.
    overwrite: replace outputs that exist; without it their inputs are
        skipped, so running the same call again after an interruption
        corrects only what is missing.
    again: correct inputs that carry the mark of an earlier correction too
        (the tool's outputs and these are marked); without it they are
        skipped, as by the tool.
    retries: how often a task that raised is tried again. A worker that dies
        mid-file leaves no output; the scheduler gives its file to another
        worker (up to distributed.scheduler.allowed-failures times).
    settings: as for lustrado.correct (contrast, color, sharpen, noise,
        image_gamma, monitor_gamma, skin, skip, threads); checked before
        anything is sent. threads defaults to the worker's share of its
        machine's cores.

    A file that cannot be read or written fails alone, with its reason.
    Returns a Batch: corrected, skipped and failed files, and the report.
    """
    import distributed

    parts = lustrado._check_skip(settings.pop("skip", ()))
    threads = lustrado._check_threads(settings.pop("threads", None))
    checked = lustrado.check_settings(**settings)
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    paths = [os.fspath(p) for p in paths]
    if isinstance(retries, bool) or not isinstance(retries, int) or retries < 0:
        raise ValueError(f"retries must be a whole number from 0, not {retries!r}")
    out_dir = os.path.abspath(os.fspath(out_dir))
    jobs = _plan(paths, out_dir, suffix, overwrite)
    os.makedirs(out_dir, exist_ok=True)
    # Temporary files of killed runs, as the tool removes them.
    lustrado._lustrado.remove_stale_temporaries(out_dir)

    if not any(reason is None for _, _, reason in jobs):
        return _collect(jobs, {})
    own_cluster = None
    if client is None:
        try:
            client = distributed.get_client()
        except ValueError:
            own_cluster = distributed.LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1,
                                                   processes=True, host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                                   worker_dashboard_address="127.0.0.1:0")
            client = distributed.Client(own_cluster)
    try:
        return _collect(jobs, _run(client, jobs, not overwrite, bool(again), checked, parts, threads, retries))
    finally:
        lustrado._lustrado.remove_stale_temporaries(out_dir)
        if own_cluster is not None:
            client.close()
            own_cluster.close()


def _run(client, jobs, keep_existing, again, settings, parts, threads, retries):
    """Submits the files to correct; index -> (status, entry) as they end."""
    import distributed

    per_host = _workers_per_host(client)
    run = uuid.uuid4().hex
    pending = {}
    for index, (src, dst, reason) in enumerate(jobs):
        if reason is None:
            future = client.submit(_correct_task, src, dst, keep_existing, again, settings, parts, threads, per_host,
                                   key=f"lustrado-correct-{run}-{index}", pure=False, retries=retries)
            pending[future] = index
    bar = _show_progress(list(pending))
    results = {}
    for future, result in distributed.as_completed(list(pending), with_results=True, raise_errors=False):
        index = pending[future]
        if isinstance(result, BaseException):
            src, dst, _ = jobs[index]
            result = ("failed", {"input": src, "output": dst, "error": _failure_reason(result)}, [])
        results[index] = result
    if bar is not None:
        bar.join(timeout=10)
    return results


def _collect(jobs, results):
    batch = Batch()
    for index, (src, _, reason) in enumerate(jobs):
        status, entry, notes = results.get(index) or ("skipped", {"input": src, "skippedBecause": reason}, [])
        batch.report.append(entry)
        if notes:
            batch.warnings[src] = notes
        if status == "corrected":
            batch.corrected.append(src)
        elif status == "skipped":
            batch.skipped[src] = entry["skippedBecause"]
        else:
            batch.failed[src] = entry["error"]
    return batch


def _failure_reason(error):
    from distributed.scheduler import KilledWorker

    if isinstance(error, KilledWorker):
        return "the workers that took this file died each time"
    return f"{type(error).__name__}: {error}"


def expand_inputs(arguments):
    """Command-line inputs: files as given, patterns (with * ? [) expanded."""
    files = []
    for argument in arguments:
        if os.path.lexists(argument) or not glob.has_magic(argument):
            files.append(argument)
            continue
        matches = sorted(glob.glob(argument, recursive=True))
        if not matches:
            raise ValueError(f"{argument}: no file matches")
        files.extend(matches)
    return files
