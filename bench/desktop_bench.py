#!/usr/bin/python3
"""The program and two peers on the same desktop, one at a time.

Each run gets a desktop of its own (Xvfb, a session bus and a stand-in system
bus, openbox, trayer, a stand-in notification server) and a fresh HOME; the
stand-in web service answers at once. A run measures, in order: exec to the
main window mapped and painted (and to the tray icon), memory of the process
tree with the main window shown and again with it hidden, idle CPU and context
switches with the main window hidden. The program also gets runs of its own
for the page-to-core round trip, through WebKit's remote inspector, so that
the inspector's server is never part of the other figures.
"""

import argparse
import contextlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests", "desktop")]
import desktop_x11  # noqa: E402
import x_session  # noqa: E402
from inspector import inspect  # noqa: E402
from processes import process_tree, read_comm  # noqa: E402
from service import StandInService  # noqa: E402
from waits import wait_for  # noqa: E402
from x_session import CLOCK_TITLE, MAIN_TITLE  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE_KB = os.sysconf("SC_PAGE_SIZE") // 1024
# After the window maps, its pixels are followed this long; "painted" is the
# first frame with nine tenths of the colours it shows at the end.
PAINT_WATCH = 3.0
PAINT_SHARE = 0.9
NOISE = 0.10

ARGS = None


def log(text):
    print(text, file=sys.stderr, flush=True)


class Desktop(x_session.Desktop):
    """The tests' X session on its own buses, with a fast reader of its pixels."""

    def __init__(self, workdir, display):
        super().__init__(workdir, display, own_buses=True)
        self.pixels = None

    def start(self):
        super().start()
        self.pixels = desktop_x11.Screen(self.env["DISPLAY"])

    def stop(self):
        # Before the X server goes: Xlib ends the process on a lost connection.
        if self.pixels:
            self.pixels.close()
        super().stop()


# --- the process tree and its counters ---

def memory(root):
    """RSS and PSS in kB summed over the tree, and each process's share."""
    total = {"rss": 0, "pss": 0}
    parts = []
    for pid in process_tree(root):
        values = {}
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in ("Rss", "Pss"):
                        values[key.lower()] = int(rest.split()[0])
        except OSError:
            continue
        for key in total:
            total[key] += values.get(key, 0)
        parts.append({"pid": pid, "comm": read_comm(f"/proc/{pid}/comm"), **values})
    return total, parts


def strangers(root):
    """Processes outside the tree that share the tree's largest libraries:
    they take a share of its PSS, and their work competes with it."""
    ours = set(process_tree(root))
    names = ("WebKitWebProces", "WebKitNetworkPr", "corvessa", "workrave", "safeeyes")
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) not in ours and read_comm(f"/proc/{name}/comm") in names:
            found.append(f"{name} {read_comm(f'/proc/{name}/comm')}")
    return found


def counters(root):
    """Per process: CPU ticks (own and reaped children's); per thread:
    context switches and CPU time in ns."""
    processes, threads = {}, {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            # utime, stime, cutime, cstime: fields 14-17 of the line.
            processes[pid] = (sum(int(v) for v in fields[11:15]), read_comm(f"/proc/{pid}/comm"))
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                switches = 0
                with open(f"{base}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
                with open(f"{base}/schedstat") as f:
                    ns = int(f.read().split()[0])
            except OSError:
                continue
            threads[(pid, int(tid))] = (switches, ns, f"{pid} " + read_comm(f"/proc/{pid}/comm")
                                        + "/" + read_comm(f"{base}/comm"))
    return processes, threads


def idle_figures(start, end, seconds):
    (p0, t0), (p1, t1) = start, end
    # A process gone by the end counts minus its start: its whole time moved
    # into its parent's reaped-children figures.
    ticks = sum(v for v, _ in p1.values()) - sum(v for v, _ in p0.values())
    # A thread gone by the end is left out: its switches are lost with it.
    switches = sum(v[0] - t0.get(k, (0, 0, ""))[0] for k, v in t1.items())
    by_thread = {}
    for key, (sw, ns, name) in t1.items():
        before = t0.get(key, (0, 0, ""))
        entry = by_thread.setdefault(name, [0, 0.0])
        entry[0] += sw - before[0]
        entry[1] += (ns - before[1]) / 1e6
    top = sorted(by_thread.items(), key=lambda kv: -kv[1][0])[:12]
    by_process = {}
    for pid, (value, name) in p1.items():
        key = f"{pid} {name}"
        by_process[key] = 100.0 * (value - p0.get(pid, (0, ""))[0]) / CLOCK_TICKS / seconds
    return {
        "cpu_percent": 100.0 * ticks / CLOCK_TICKS / seconds,
        "switches_per_s": switches / seconds,
        "processes": by_process,
        "threads": [{"thread": name, "switches_per_s": sw / seconds, "cpu_ms": round(ms, 2)}
                    for name, (sw, ms) in top],
    }


def end_tree(root_process):
    tree = process_tree(root_process.pid)
    for pid in tree:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        root_process.wait(5)
    except subprocess.TimeoutExpired:
        pass
    for pid in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if root_process.poll() is None:
        root_process.wait()


# --- start-up timing ---

def watch_start(desktop, started, find_window, deadline=30):
    """Times from exec to the window mapped and painted, and to the tray icon
    mapped and painted. find_window gives (id, area) or None."""
    times = {}
    timeline = []
    window = None
    end = time.monotonic() + deadline
    tray_wanted = True
    while time.monotonic() < end:
        now = time.monotonic()
        if tray_wanted:
            tray = desktop.tray_icon_area()
            if tray:
                times.setdefault("tray_mapped", now - started)
                if desktop.pixels.colours(tray, stride=1) > 8:
                    times["tray_painted"] = time.monotonic() - started
                    tray_wanted = False
        if find_window is not None:
            if window is None:
                found = find_window()
                if found:
                    window = found
                    times["window_mapped"] = time.monotonic() - started
            if window is not None:
                timeline.append((time.monotonic() - started, desktop.pixels.colours(window[1])))
                if timeline[-1][0] - times["window_mapped"] > PAINT_WATCH:
                    break
        elif not tray_wanted:
            break
        time.sleep(0.004)
    if timeline:
        final = timeline[-1][1]
        for t, colours in timeline:
            if colours >= PAINT_SHARE * final and colours > 2:
                times["window_painted"] = t
                break
        times["window_colours"] = final
        times["timeline"] = [(round(t * 1000), c) for t, c in timeline[:80]]
    return times, window


# --- the programs ---

class Peer:
    name = ""

    def extra_env(self):
        return {}

    window_note = ""
    hidden_note = ""

    def argv(self):
        raise NotImplementedError

    def find_window(self, desktop):
        raise NotImplementedError

    def after_start(self, desktop, run):
        """Brings the main window up when the program shows none at start."""

    def hide_main(self, desktop, run):
        raise NotImplementedError

    def close_clock(self, desktop):
        """Closes the floating clock, if the program has one; whether it did."""
        return False


class Corvessa(Peer):
    name = "Corvessa"
    window_note = "Corvessa: main window (web view), painted; the stand-in answers the launch heartbeat at once"
    hidden_note = "Corvessa: main window closed by Alt+F4 (hidden), floating clock window open"

    def argv(self):
        return [ARGS.binary]

    def extra_env(self):
        # Benchmark experiments only, e.g. BENCH_CORVESSA_ENV="WEBKIT_X=1 Y=2".
        return dict(item.split("=", 1) for item in os.environ.get("BENCH_CORVESSA_ENV", "").split())

    def find_window(self, desktop):
        # The status icon's tray window carries the same title; it is small.
        found = desktop.sized_windows(MAIN_TITLE, min_width=300)
        return found[0] if found else None

    def hide_main(self, desktop, run):
        desktop.close_window(run["window"][0])
        wait_for("the clock window", lambda: desktop.windows(CLOCK_TITLE), 15)
        wait_for("the main window to hide", lambda: not self.find_window(desktop), 10)

    def close_clock(self, desktop):
        desktop.close_window(desktop.windows(CLOCK_TITLE)[0])
        wait_for("the clock to close", lambda: not desktop.windows(CLOCK_TITLE, visible_only=False), 10)
        return True


class Workrave(Peer):
    name = "workrave"
    window_note = "workrave: its timer status window (shown at start), painted"
    hidden_note = "workrave: status window closed by Alt+F4 (to the tray); no clock equivalent"

    def argv(self):
        return ["workrave"]

    def find_window(self, desktop):
        found = desktop.sized_windows("Workrave", min_width=40)
        return found[0] if found else None

    def hide_main(self, desktop, run):
        desktop.close_window(run["window"][0])
        wait_for("the status window to hide", lambda: not self.find_window(desktop), 10)


class SafeEyes(Peer):
    name = "safeeyes"
    window_note = ("safeeyes: shows no window at start, so its start-up is to the tray icon "
                   "painted; 'shown' memory is with its settings window open (safeeyes --settings)")
    hidden_note = "safeeyes: settings window closed by Alt+F4 (tray only)"
    title = "Safe Eyes"

    def argv(self):
        return ["safeeyes"]

    def find_window(self, desktop):
        found = desktop.sized_windows(self.title, min_width=100)
        return found[0] if found else None

    def after_start(self, desktop, run):
        subprocess.run(["safeeyes", "--settings"], env=run["env"], capture_output=True,
                       timeout=30)
        run["window"] = wait_for("the settings window", lambda: self.find_window(desktop), 20)

    def hide_main(self, desktop, run):
        desktop.close_window(run["window"][0])
        wait_for("the settings window to close", lambda: not self.find_window(desktop), 10)


# --- one run ---

@contextlib.contextmanager
def launched(peer, workdir, label, extra_env=None, stderr_path=None):
    """A fresh desktop (with the stand-in service for Corvessa) and the program
    started in it with a fresh HOME; everything ends with the block."""
    desktop = Desktop(workdir, ARGS.display)
    service = None
    process = None
    try:
        desktop.start()
        if isinstance(peer, Corvessa):
            service = StandInService(ARGS.port)
        home = tempfile.mkdtemp(prefix=f"home-{label}-", dir=workdir)
        env = {**desktop.env, "HOME": home, **peer.extra_env(), **(extra_env or {})}
        err = open(stderr_path, "w") if stderr_path else subprocess.DEVNULL
        started = time.monotonic()
        process = subprocess.Popen(peer.argv(), env=env, cwd=home, stdout=subprocess.DEVNULL,
                                   stderr=err, start_new_session=True)
        if stderr_path:
            err.close()
        yield desktop, service, process, env, started
    finally:
        if process is not None:
            end_tree(process)
        if service:
            service.stop()
        desktop.stop()


def window_finder(peer, desktop):
    """Safe Eyes shows no window at start: its start is its tray icon."""
    return None if isinstance(peer, SafeEyes) else (lambda: peer.find_window(desktop))


def memory_figures(pid):
    total, parts = memory(pid)
    return {"rss_kb": total["rss"], "pss_kb": total["pss"], "processes": parts,
            "strangers": strangers(pid)}


def run_program(peer, rep, workdir, settle, idle):
    result = {"program": peer.name, "repetition": rep}
    stderr_path = os.path.join(workdir, f"{peer.name}-{rep}.err")
    with launched(peer, workdir, peer.name, stderr_path=stderr_path) as (
            desktop, service, process, env, started):
        run = {"env": env}
        find_window = window_finder(peer, desktop)
        times, window = watch_start(desktop, started, find_window)
        launches = service.heartbeats("launch") if service else []
        if launches:
            times["launch_heartbeat"] = launches[0]["received"] - started
        result["start"] = {k: round(v * 1000, 1) if isinstance(v, float) else v
                           for k, v in times.items()}
        if find_window and window is None:
            raise RuntimeError(f"{peer.name} showed no main window")
        run["window"] = window
        peer.after_start(desktop, run)
        if process.poll() is not None:
            raise RuntimeError(f"{peer.name} ended at start (code {process.returncode})")

        time.sleep(settle)
        result["shown"] = memory_figures(process.pid)
        result["idle_shown"] = idle_over(process.pid, idle / 3)

        peer.hide_main(desktop, run)
        time.sleep(settle)
        result["hidden"] = memory_figures(process.pid)

        result["idle"] = idle_over(process.pid, idle)
        if peer.close_clock(desktop):
            time.sleep(settle / 2)
            result["idle_closed"] = idle_over(process.pid, idle / 3)
        if process.poll() is not None:
            raise RuntimeError(f"{peer.name} ended while idle (code {process.returncode})")
        return result


def idle_over(pid, seconds):
    before = counters(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    return idle_figures(before, counters(pid), time.monotonic() - t0)


def warm_up(peer, workdir):
    with launched(peer, workdir, f"warm-{peer.name}") as (desktop, _, _, _, started):
        watch_start(desktop, started, window_finder(peer, desktop))


# --- the round trip through the real web view ---

ROUND_TRIP_SCRIPT = r"""
(() => {
  // performance.now() moves in whole milliseconds here, so each call starts
  // just after a tick of it, and after the reply the spin to the next tick,
  // set against the spin through one whole tick, gives the fraction left.
  const now = () => performance.now();
  const edge = () => { const s = now(); let t; do { t = now(); } while (t === s); return t; };
  const spin = () => { const s = now(); let n = 0, t; do { t = now(); n++; } while (t === s); return [t, n]; };
  const invoke = window.__CORVESSA__.invoke;
  const CALLS = %d;
  window.__cvRoundTrip = { done: false };
  (async () => {
    for (let i = 0; i < 200; i++) { await invoke('get_current_app_version'); spin(); }
    const samples = [];
    for (let i = 0; i < CALLS; i++) {
      const start = edge();
      const version = await invoke('get_current_app_version');
      const [first, rest] = spin();
      const [second, whole] = spin();
      if (typeof version !== 'string') throw new Error('unexpected reply ' + version);
      samples.push((first - start) - (second - first) * rest / whole);
    }
    const t0 = now();
    for (let i = 0; i < CALLS; i++) await invoke('get_current_app_version');
    const backToBack = (now() - t0) / CALLS;
    window.__cvRoundTrip = { done: true, samples, backToBack };
  })().catch((e) => { window.__cvRoundTrip = { done: true, error: String(e) }; });
  return true;
})()
"""


def percentile(values, share):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(share * len(ordered) + 0.5)) - 1))
    return ordered[index]


def run_round_trip(rep, workdir, calls):
    port = ARGS.port + 1
    peer = Corvessa()
    with launched(peer, workdir, "roundtrip",
                  extra_env={"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}) as (desktop, *_):
        wait_for("the main window", lambda: peer.find_window(desktop), 30)
        time.sleep(2)

        def main_page():
            return inspect(port, lambda title, _: title == MAIN_TITLE, 15, console=False)

        session = main_page()
        session.evaluate(ROUND_TRIP_SCRIPT % calls)
        # The inspector stays away while the calls run.
        session.close()
        time.sleep(max(2.0, calls * 0.006))
        session = main_page()
        outcome = session.wait_until("the round trips", "(v => v && v.done ? v : null)"
                                     "(window.__cvRoundTrip)", 120, step=0.5)
        session.close()
        if "error" in outcome:
            raise RuntimeError("the round-trip script failed: " + outcome["error"])
        samples = outcome["samples"]
        return {"program": "Corvessa", "repetition": rep, "calls": len(samples),
                "median_ms": statistics.median(samples), "p99_ms": percentile(samples, 0.99),
                "back_to_back_mean_ms": outcome["backToBack"],
                "mean_ms": statistics.mean(samples),
                "min_ms": min(samples), "max_ms": max(samples)}


# --- the table ---

ROWS = [
    # key, label, unit scale, target, lower is better
    ("start.window_painted", "exec -> main window painted (ms)", 1, 500),
    ("start.window_mapped", "exec -> main window mapped (ms)", 1, None),
    ("start.tray_painted", "exec -> tray icon painted (ms)", 1, None),
    ("shown.pss_kb", "PSS, main window shown (MB)", 1 / 1024, None),
    ("shown.rss_kb", "RSS, main window shown (MB)", 1 / 1024, None),
    ("hidden.pss_kb", "PSS, main hidden + clock open (MB)", 1 / 1024, 150),
    ("hidden.rss_kb", "RSS, main hidden + clock open (MB)", 1 / 1024, None),
    ("idle.cpu_percent", "idle CPU, main hidden + clock open (% of a core)", 1, 1),
    ("idle.switches_per_s", "context switches per s, same", 1, 25),
    ("idle_closed.cpu_percent", "idle CPU, main hidden + clock closed (%)", 1, 0.2),
    ("idle_shown.cpu_percent", "idle CPU, main window shown (%)", 1, 1),
    ("rt.median_ms", "invoke round trip, median (ms)", 1, 1),
    ("rt.p99_ms", "invoke round trip, 99th pct (ms)", 1, None),
    ("rt.back_to_back_mean_ms", "invoke back to back, mean (ms)", 1, None),
]


def figure(result, key):
    value = result
    for part in key.split("."):
        if not isinstance(value, dict) or part not in value:
            return None
        value = value[part]
    return value


def fmt(value):
    if value is None:
        return "-"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    if abs(value) >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def table(results, programs, reps):
    header = ["figure"]
    for name in programs:
        header += [f"{name} #{r}" for r in range(1, reps + 1)]
    header += [f"Corvessa/{name}" for name in programs[1:]] + ["target", "met"]
    lines = [header]
    noisy = []
    for key, label, scale, target in ROWS:
        row = [label]
        means = {}
        for name in programs:
            values = []
            for r in range(1, reps + 1):
                source = results.get((name, r), {})
                if key.startswith("rt."):
                    source = {"rt": results.get(("Corvessa-rt", r), {})} if name == "Corvessa" else {}
                v = figure(source, key)
                values.append(None if v is None else v * scale)
            shown = [fmt(v) for v in values]
            present = [v for v in values if v is not None]
            if len(present) >= 2 and max(present) > 0 and \
                    (max(present) - min(present)) / max(present) > NOISE:
                shown[-1] += " ~"
                noisy.append(f"{label} / {name}")
            row += shown
            means[name] = statistics.mean(present) if present else None
        for name in programs[1:]:
            ours, theirs = means.get("Corvessa"), means.get(name)
            row.append(f"{ours / theirs:.2f}" if ours is not None and theirs else "-")
        row.append(fmt(target) if target is not None else "")
        ours = means.get("Corvessa")
        row.append("" if target is None or ours is None else ("yes" if ours <= target else "NO"))
        lines.append(row)
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    out = []
    for n, line in enumerate(lines):
        out.append("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                             for i, cell in enumerate(line)))
        if n == 0:
            out.append("  ".join("-" * w for w in widths))
    return out, noisy


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--display", type=int, default=int(os.environ.get("BENCH_DISPLAY", 57)))
    parser.add_argument("--only", default=os.environ.get("BENCH_PROGRAMS", ""),
                        help="comma-separated subset of corvessa,workrave,safeeyes,roundtrip")
    ARGS = parser.parse_args()
    settle = float(os.environ.get("BENCH_SETTLE_SECONDS", 20))
    idle = float(os.environ.get("BENCH_IDLE_SECONDS", 60))
    reps = int(os.environ.get("BENCH_REPETITIONS", 2))
    calls = int(os.environ.get("BENCH_ROUND_TRIPS", 1000))
    wanted = set(filter(None, ARGS.only.split(","))) or {"corvessa", "workrave", "safeeyes",
                                                         "roundtrip"}

    peers = [p for p in (Corvessa(), Workrave(), SafeEyes()) if p.name.lower() in wanted]
    programs = [p.name for p in peers]
    if "Corvessa" not in programs and "roundtrip" in wanted:
        programs.insert(0, "Corvessa")
    os.makedirs(ARGS.out, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="corvessa-desktop-bench-")
    results = {}
    failures = []
    try:
        # One unmeasured start each, so that no program's first repetition
        # alone pays for a cold file cache.
        for peer in peers if os.environ.get("BENCH_WARMUP", "1") != "0" else []:
            log(f"-- {peer.name}, warm-up start")
            try:
                warm_up(peer, workdir)
            except Exception as error:
                log(f"   warm-up failed: {error}")
        for rep in range(1, reps + 1):
            for peer in peers:
                log(f"-- {peer.name}, repetition {rep}")
                try:
                    results[(peer.name, rep)] = run_program(peer, rep, workdir, settle, idle)
                except Exception as error:  # one failing peer must not hide the others
                    failures.append(f"{peer.name} #{rep}: {error}")
                    log(f"   failed: {error}")
            if "roundtrip" in wanted:
                log(f"-- Corvessa round trip, repetition {rep}")
                try:
                    results[("Corvessa-rt", rep)] = run_round_trip(rep, workdir, calls)
                except Exception as error:
                    failures.append(f"round trip #{rep}: {error}")
                    log(f"   failed: {error}")
    finally:
        if os.environ.get("BENCH_KEEP_FILES"):
            log(f"files kept in {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    with open(os.path.join(ARGS.out, "results.json"), "w") as f:
        json.dump([dict(v, key=list(k)) for k, v in results.items()], f, indent=1)
    lines, noisy = table(results, programs, reps)
    print(f"Desktop benchmark: settle {settle:g} s, idle {idle:g} s, {reps} repetition(s), "
          f"{calls} round trips")
    print("\n".join(lines))
    print("notes:")
    for peer in (Corvessa(), Workrave(), SafeEyes()):
        if peer.name in programs:
            print(f"  - {peer.window_note}; {peer.hidden_note}.")
    print("  - painted: first frame with 9/10 of the colours the window shows 3 s after mapping;"
          " memory: RSS and PSS over every process of the tree (smaps_rollup); idle: the"
          " main window hidden, utime+stime of the tree and context switches of every thread.")
    print("  - ratio: Corvessa's mean over the repetitions / the peer's mean; '~' marks a figure"
          f" whose repetitions differ by more than {NOISE:.0%}.")
    print(f"  - per-process and per-thread detail: {os.path.join(ARGS.out, 'results.json')}")
    if noisy:
        print("  - noisy: " + "; ".join(noisy))
    crowded = sorted({f"{name} #{rep}" for (name, rep), r in results.items()
                      for state in ("shown", "hidden") if r.get(state, {}).get("strangers")})
    if crowded:
        print("  - other WebKit or peer processes ran beside " + ", ".join(crowded) +
              ": their PSS is lower and their times noisier than on a quiet machine")
    for failure in failures:
        print(f"  - FAILED {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
