"""python3 -m lustrado.dask: correct files on a Dask cluster.

    python3 -m lustrado.dask --scheduler tcp://HOST:8786 -d OUT FILES...

Each worker reads its files from, and writes the outputs to, storage that
every machine mounts under the same paths.
"""

import argparse
import ipaddress
import json
import os
import sys
from urllib.parse import urlsplit

import lustrado
from lustrado.dask import correct_files, expand_inputs


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m lustrado.dask",
        description="Correct photographs on a Dask cluster: one task per file, outputs written by the "
                    "workers into the output folder.")
    p.add_argument("files", nargs="+", metavar="FILE",
                   help="input files, or patterns such as 'photos/*.jpg' (quoted, expanded here)")
    p.add_argument("-d", "--out-dir", required=True, metavar="DIR", help="folder for the corrected files")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="the scheduler, tcp://HOST:8786 or tls://HOST:8786 (default: a cluster of one "
                        "worker process per core on this machine)")
    p.add_argument("--tls-ca-file", metavar="FILE", help="CA certificate for a tls:// scheduler")
    p.add_argument("--tls-cert", metavar="FILE", help="this client's certificate for a tls:// scheduler")
    p.add_argument("--tls-key", metavar="FILE", help="this client's private key for a tls:// scheduler")
    p.add_argument("--suffix", default="-corrected", help="added to each output's name (default: -corrected)")
    p.add_argument("--overwrite", action="store_true", help="replace outputs that exist (default: skip their inputs)")
    p.add_argument("--again", action="store_true",
                   help="correct inputs marked as corrected before too (default: skip them)")
    p.add_argument("--retries", type=int, default=2, metavar="N",
                   help="tries again for a file whose task failed (default: 2)")
    for name, (kind, lo, hi, default, help) in lustrado.SETTINGS.items():
        option = "--" + name.replace("_", "-")
        if kind == "rgb":
            p.add_argument(option, metavar="R,G,B", help=f"{help} (default {','.join(map(str, default))})")
        else:
            p.add_argument(option, type=int if kind == "int" else float, metavar="N", help=f"{help} (default {default})")
    p.add_argument("--skip", metavar="LIST", help="parts to leave out: " + ", ".join(lustrado.SKIP_PARTS))
    p.add_argument("--threads", type=int, metavar="N", help="threads for each file (default: the worker's share)")
    p.add_argument("--report", metavar="FILE.json", help="write the settings and decisions of every file")
    p.add_argument("-q", "--quiet", action="store_true", help="print only errors")
    return p


def _connect(args):
    import distributed
    from distributed.security import Security

    if not args.scheduler:
        return None
    parts = urlsplit(args.scheduler if "://" in args.scheduler else "tcp://" + args.scheduler)
    tls = (args.tls_ca_file, args.tls_cert, args.tls_key)
    if parts.scheme == "tls":
        if not all(tls):
            raise ValueError("a tls:// scheduler needs --tls-ca-file, --tls-cert and --tls-key")
        security = Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert,
                            tls_client_key=args.tls_key, require_encryption=True)
        return distributed.Client(args.scheduler, security=security)
    if any(tls):
        raise ValueError("the --tls options need a tls:// scheduler address")
    if not _loopback(parts.hostname):
        print(f"lustrado: warning: {args.scheduler} is not encrypted and takes work from anyone who reaches it; "
              "a tls:// scheduler with certificates keeps others out", file=sys.stderr)
    return distributed.Client(args.scheduler)


def _loopback(host):
    if host in (None, "", "localhost"):
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    settings = {}
    for name, (kind, *_rest) in lustrado.SETTINGS.items():
        value = getattr(args, name)
        if value is None:
            continue
        if kind == "rgb":
            try:
                value = tuple(int(v) for v in value.split(","))
            except ValueError:
                parser.error(f"--{name}: give red, green and blue as R,G,B, not {value!r}")
        settings[name] = value
    if args.skip:
        settings["skip"] = args.skip
    if args.threads is not None:
        settings["threads"] = args.threads
    try:
        lustrado.check_settings(**{k: v for k, v in settings.items() if k not in ("skip", "threads")})
        files = expand_inputs(args.files)
        client = _connect(args)
    except (TypeError, ValueError, OSError) as e:
        parser.error(str(e))
    try:
        batch = correct_files(files, args.out_dir, client=client, suffix=args.suffix, overwrite=args.overwrite,
                              again=args.again, retries=args.retries, **settings)
    except (TypeError, ValueError) as e:
        print(f"lustrado: {e}", file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
    if not args.quiet:
        for src, notes in batch.warnings.items():
            for note in notes:
                print(f"lustrado: {src}: warning: {note}", file=sys.stderr)
    for src, reason in batch.failed.items():
        print(f"lustrado: {src}: {reason}", file=sys.stderr)
    if not args.quiet:
        for src, reason in batch.skipped.items():
            print(f"lustrado: {src}: skipped: {reason}", file=sys.stderr)
        print(f"lustrado: {batch}", file=sys.stderr)
    if args.report:
        text = json.dumps(batch.report_document(), indent=2) + "\n"
        lustrado._lustrado.write_text(os.path.abspath(args.report), text)
    return 1 if batch.failed else 0


if __name__ == "__main__":
    sys.exit(main())
