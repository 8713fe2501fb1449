#!/usr/bin/python3
"""Edit the controller simulators' scenario and read their journal.

The scenario directory comes from --scenario or VANTREL_SIM_SCENARIO. See
README.md beside this script for the file formats.
"""

import argparse
import contextlib
import fcntl
import json
import os
import sys
import tempfile
import time

SERVICES = ("device_controller", "flash_controller", "*")


def scenario_dir(args):
    path = args.scenario or os.environ.get("VANTREL_SIM_SCENARIO")
    if not path:
        sys.exit("simctl: no scenario (use --scenario DIR or VANTREL_SIM_SCENARIO)")
    if os.path.isdir(path) or not path.endswith(".json"):
        os.makedirs(path, exist_ok=True)
        return path, os.path.join(path, "scenario.json")
    return os.path.dirname(os.path.abspath(path)), path


def empty_scenario():
    return {"bus": {"ports": {}}, "jobs": {}, "faults": []}


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def open_lock(directory):
    """The lock file beside the scenario; one that another user made locks
    as well through a read-only descriptor."""
    path = os.path.join(directory, ".scenario.lock")
    try:
        return os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    except PermissionError:
        return os.open(path, os.O_RDONLY | os.O_CLOEXEC)


def keep_owner_and_mode(fd, path):
    """The replacement gets the old file's owner and mode, so that the
    simulators (often another user) read it as before; a new file gets the
    mode a plain open() would give it."""
    try:
        old = os.stat(path)
    except FileNotFoundError:
        os.fchmod(fd, 0o666 & ~current_umask())
        return
    os.fchmod(fd, old.st_mode & 0o7777)
    try:
        os.fchown(fd, old.st_uid, old.st_gid)
    except PermissionError:
        # Only root may give a file away; the group may still be kept.
        with contextlib.suppress(PermissionError):
            os.fchown(fd, -1, old.st_gid)


@contextlib.contextmanager
def edited(args, start_empty=False):
    """Read-modify-write under a lock; readers see the old or the new file.
    A scenario that exists but cannot be read is left alone."""
    directory, path = scenario_dir(args)
    lock = open_lock(directory)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        data = empty_scenario()
        if not start_empty:
            try:
                with open(path) as f:
                    data = json.load(f)
            except FileNotFoundError:
                pass
            except (OSError, ValueError) as error:
                sys.exit("simctl: cannot edit %s: %s" % (path, error))
            if not isinstance(data, dict):
                sys.exit("simctl: cannot edit %s: not a JSON object" % path)
        data.setdefault("bus", {}).setdefault("ports", {})
        data.setdefault("jobs", {})
        data.setdefault("faults", [])
        yield data
        fd, tmp = tempfile.mkstemp(dir=directory, prefix=".scenario.")
        try:
            with os.fdopen(fd, "w") as f:
                json.dump(data, f, indent=2, ensure_ascii=False)
                f.flush()
                keep_owner_and_mode(f.fileno(), path)
            os.replace(tmp, path)
        except BaseException:
            with contextlib.suppress(FileNotFoundError):
                os.remove(tmp)
            raise
    finally:
        os.close(lock)


def now_ms():
    return int(time.time() * 1000)


def cmd_init(args):
    directory, _ = scenario_dir(args)
    with edited(args, start_empty=True):
        pass
    if args.clear_journal:
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(directory, "journal.jsonl"))


def cmd_plug(args):
    with edited(args) as data:
        ports = data["bus"]["ports"]
        port = ports.get(args.port, {})
        for key in ("plug_at", "unplug_at", "plug_after_ms", "unplug_after_ms"):
            port.pop(key, None)
        if args.testbed:
            port["device"] = "none"
            port["testbed"] = True
        else:
            port["device"] = "invalid" if args.invalid else "valid"
            port["testbed"] = bool(args.with_testbed)
        if args.type is not None:
            port["device_type"] = args.type
        port.setdefault("device_type", "")
        port["bus_number"] = args.bus if args.bus is not None else port.get("bus_number", 1)
        if args.address is not None:
            port["device_address"] = args.address
        elif "device_address" not in port:
            used = [p.get("device_address", 0) for p in ports.values()]
            port["device_address"] = max(used + [1]) + 1
        if args.after_ms is not None:
            port["present"] = False
            port["plug_at"] = now_ms() + args.after_ms
        elif args.after_watch_ms is not None:
            # The device controller turns this into a moment at its first Watch.
            port["present"] = False
            port["plug_after_ms"] = args.after_watch_ms
        else:
            port["present"] = True
        ports[args.port] = port


def cmd_unplug(args):
    with edited(args) as data:
        port = data["bus"]["ports"].get(args.port)
        if port is None:
            return
        if args.device_only:
            port["device"] = "none"
            return
        if args.testbed_only:
            port["testbed"] = False
            return
        if args.after_ms is None:
            for key in ("plug_at", "unplug_at", "plug_after_ms", "unplug_after_ms"):
                port.pop(key, None)
            port["present"] = False
        else:
            port["unplug_at"] = now_ms() + args.after_ms


def parse_phases(text):
    """"INIT:2,FLASH:5:Writing|Verifying,TEST:-1" -> list of phase objects."""
    phases = []
    for item in filter(None, text.split(",")):
        parts = item.split(":")
        phase = {"task": parts[0], "duration": int(parts[1]) if len(parts) > 1 else 1}
        if len(parts) > 2 and parts[2]:
            phase["stages"] = parts[2].split("|")
        phases.append(phase)
    return phases


def cmd_job(args):
    if args.json:
        job = json.loads(args.json)
    else:
        job = {}
    if args.phases is not None:
        job["phases"] = parse_phases(args.phases)
    for field, value in (("unit", args.unit), ("starting", args.starting), ("state", args.state),
                         ("result", args.result), ("error_description", args.error),
                         ("result_task", args.result_task)):
        if value is not None:
            job[field] = value
    with edited(args) as data:
        if args.clear:
            data["jobs"].pop(args.port, None)
        else:
            data["jobs"][args.port] = job


def cmd_fault(args):
    fault = {"service": args.service, "method": args.method, "action": args.action}
    for field, value in (("times", args.times), ("skip", args.skip), ("code", args.code),
                         ("message", args.message), ("delay_ms", args.delay_ms), ("how", args.how),
                         ("exit_code", args.exit_code), ("port_path", args.port),
                         ("after_events", args.after_events), ("after_ms", args.after_ms)):
        if value is not None:
            fault[field] = value
    with edited(args) as data:
        fault["id"] = args.id or "f%d" % (len(data["faults"]) + 1)
        data["faults"] = [f for f in data["faults"] if f.get("id") != fault["id"]]
        data["faults"].append(fault)
    print(fault["id"])


def cmd_clear_faults(args):
    with edited(args) as data:
        if args.id:
            data["faults"] = [f for f in data["faults"] if f.get("id") not in args.id]
        else:
            data["faults"] = []


def cmd_cli(args):
    with edited(args) as data:
        cli = data.setdefault("cli", {})
        for role in ("channel", "logfile", "parent"):
            value = getattr(args, role)
            if value is not None:
                cli[role] = value


def read_journal(args):
    directory, _ = scenario_dir(args)
    entries = []
    try:
        with open(os.path.join(directory, "journal.jsonl")) as f:
            for line in f:
                line = line.strip()
                if line:
                    with contextlib.suppress(ValueError):
                        entries.append(json.loads(line))
    except FileNotFoundError:
        pass
    return [e for e in entries if matches(e, args)]


def matches(entry, args):
    for field in ("event", "method", "service", "port_path"):
        wanted = getattr(args, field, None)
        if wanted is not None and entry.get(field) != wanted:
            return False
    if getattr(args, "pid", None) is not None and entry.get("pid") != args.pid:
        return False
    return True


def cmd_journal(args):
    for entry in read_journal(args):
        print(json.dumps(entry, ensure_ascii=False))


def cmd_wait(args):
    deadline = time.monotonic() + args.timeout
    while True:
        entries = read_journal(args)
        if len(entries) >= args.count:
            for entry in entries:
                print(json.dumps(entry, ensure_ascii=False))
            return
        if time.monotonic() >= deadline:
            sys.exit("simctl: timed out after %.1f s waiting for %d entries, have %d"
                     % (args.timeout, args.count, len(entries)))
        time.sleep(0.02)


def cmd_show(args):
    _, path = scenario_dir(args)
    try:
        with open(path) as f:
            print(f.read())
    except FileNotFoundError:
        print(json.dumps(empty_scenario(), indent=2))


def add_filters(parser):
    parser.add_argument("--event")
    parser.add_argument("--method")
    parser.add_argument("--service", choices=SERVICES[:2])
    parser.add_argument("--port-path", dest="port_path")
    parser.add_argument("--pid", type=int)


def main(argv):
    parser = argparse.ArgumentParser(prog="simctl", description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", help="scenario directory (default: $VANTREL_SIM_SCENARIO)")
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("init", help="start an empty scenario")
    p.add_argument("--clear-journal", action="store_true")
    p.set_defaults(func=cmd_init)

    p = sub.add_parser("plug", help="put a device or testbed on a port")
    p.add_argument("port")
    p.add_argument("--type", help="device type the device reports, e.g. Tarn2_DravikZ5H3")
    p.add_argument("--invalid", action="store_true", help="a device the controller rejects")
    p.add_argument("--testbed", action="store_true", help="a testbed only, no device")
    p.add_argument("--with-testbed", action="store_true", help="a device on a testbed")
    p.add_argument("--bus", type=int)
    p.add_argument("--address", type=int)
    when = p.add_mutually_exclusive_group()
    when.add_argument("--after-ms", type=int, help="plug this long from now")
    when.add_argument("--after-watch-ms", type=int,
                      help="plug this long after the device controller's first Watch")
    p.set_defaults(func=cmd_plug)

    p = sub.add_parser("unplug", help="take whatever is on a port away")
    p.add_argument("port")
    p.add_argument("--device-only", action="store_true", help="the testbed stays")
    p.add_argument("--testbed-only", action="store_true", help="the device stays")
    p.add_argument("--after-ms", type=int, help="unplug this long from now")
    p.set_defaults(func=cmd_unplug)

    p = sub.add_parser("job", help="script the flash job of a port (or 'default')")
    p.add_argument("port")
    p.add_argument("--json", help="the whole job object")
    p.add_argument("--phases", help="TASK:DURATION[:stage|stage],...; duration -1 never ends")
    p.add_argument("--unit", choices=("polls", "ms"))
    p.add_argument("--starting", type=int, help="steps answered STARTING first")
    p.add_argument("--state", choices=("SUCCEED", "FAILED"))
    p.add_argument("--result")
    p.add_argument("--error")
    p.add_argument("--result-task", choices=("UNSPECIFIED", "INIT", "FLASH", "TEST"))
    p.add_argument("--clear", action="store_true", help="remove the port's job")
    p.set_defaults(func=cmd_job)

    p = sub.add_parser("fault", help="inject a fault; prints its id")
    p.add_argument("method", help="RPC name, @launch or @sigterm")
    p.add_argument("action", choices=("fail", "hang", "delay", "crash", "end", "ignore", "die"))
    p.add_argument("--service", choices=SERVICES, default="*")
    p.add_argument("--times", type=int)
    p.add_argument("--skip", type=int)
    p.add_argument("--code", help="gRPC status code name or number")
    p.add_argument("--message")
    p.add_argument("--delay-ms", type=int)
    p.add_argument("--how", choices=("abort", "sigkill", "exit"))
    p.add_argument("--exit-code", type=int)
    p.add_argument("--port", help="only for this port path")
    p.add_argument("--after-events", type=int)
    p.add_argument("--after-ms", type=int)
    p.add_argument("--id")
    p.set_defaults(func=cmd_fault)

    p = sub.add_parser("clear-faults", help="remove all faults, or those with the given ids")
    p.add_argument("id", nargs="*")
    p.set_defaults(func=cmd_clear_faults)

    p = sub.add_parser("cli", help="option texts the simulators accept besides the built-in ones")
    p.add_argument("--channel")
    p.add_argument("--logfile")
    p.add_argument("--parent")
    p.set_defaults(func=cmd_cli)

    p = sub.add_parser("journal", help="print journal lines, filtered")
    add_filters(p)
    p.set_defaults(func=cmd_journal)

    p = sub.add_parser("wait", help="wait until the journal holds COUNT matching lines")
    add_filters(p)
    p.add_argument("--count", type=int, default=1)
    p.add_argument("--timeout", type=float, default=10.0)
    p.set_defaults(func=cmd_wait)

    p = sub.add_parser("show", help="print the scenario")
    p.set_defaults(func=cmd_show)

    args = parser.parse_args(argv)
    args.func(args)


if __name__ == "__main__":
    main(sys.argv[1:])
