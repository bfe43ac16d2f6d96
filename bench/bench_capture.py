"""What a JACK server at 1.3 ms periods goes through while kinetra_capture feeds a busy Python thread.

The script moves itself into a private namespace of its own (``unshare --net
--mount``, root needed) with a /dev/shm of its own, so the JACK server it
starts there (the dummy backend, 48 kHz, 64-frame periods) meets no other.
Then, for ``--minutes`` each, in a process of its own:

- baseline: a plain passive client (python-jack) whose two input ports take the
  server's capture ports and whose process callback does nothing;
- capture: ``kinetra_capture.JackCapture`` on the same ports, read every
  ``--read-ms`` by a Python consumer thread that mixes the audio to mono, adds a
  click track at 120 BPM (the dummy card is silent) and feeds it to
  ``kinetra_tools.analysis.online.Listener``, the beat tracker: the work the
  listening worker does;
- python (only when asked for, ``--runs baseline,capture,python``): what
  listening did before, a python-jack process callback that copies each period
  into new arrays and a queue, with the same consumer.

An observer client in the script's own process counts the xrun callbacks the
server sends (the server's view). Printed per run: those xruns, the xruns and
overflows the capture counted, the audio read against the audio due, the
longest wait between a period sounding and its being read, and the CPU of the
consumer thread and of the whole process (seconds per second).

    scripts/dev run -- python3.14 bench/bench_capture.py [--minutes 10] [--read-ms 20]
"""

import argparse
import ctypes
import json
import os
import queue
import resource
import shutil
import subprocess
import sys
import threading
import time

INSIDE = "KINETRA_PRIVATE_NETWORK"
RATE = 48000
PERIOD = 64
SERVER = f"kinetra-bench-capture-{os.getpid()}"
SOURCES = ["system:capture_1", "system:capture_2"]
MS_REC = 0x4000
MS_PRIVATE = 0x40000


def plain_env(**extra):
    """The environment for jackd: without a sanitizer runtime the interpreter may run with."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "PYTHONMALLOC") and not k.endswith("SAN_OPTIONS")}
    env.update(extra)
    return env


def private_namespace(argv):
    """Re-run this script in a namespace with a network and a /dev/shm of its own; return
    only inside it."""
    if os.environ.get(INSIDE) == "1":
        libc = ctypes.CDLL(None, use_errno=True)
        # Cut /dev/shm off from the mounts it shares, then put a tmpfs of our own there.
        if libc.mount(None, b"/dev/shm", None, MS_REC | MS_PRIVATE, None) != 0 or \
                libc.mount(b"tmpfs", b"/dev/shm", b"tmpfs", 0, b"mode=1777") != 0:
            sys.exit(f"bench_capture: cannot make /dev/shm private: {os.strerror(ctypes.get_errno())}")
        return
    unshare = shutil.which("unshare")
    if unshare is None:
        sys.exit("bench_capture: unshare (util-linux) is needed for a private namespace")
    env = dict(os.environ, **{INSIDE: "1"})
    os.execve(unshare, [unshare, "--net", "--mount", "--propagation", "unchanged", "--",
                        sys.executable, os.path.abspath(__file__), *argv], env)


def start_server(jack):
    jackd = shutil.which("jackd")
    if jackd is None:
        sys.exit("bench_capture: jackd (jackd2) is missing")
    server = subprocess.Popen([jackd, "-n", SERVER, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=plain_env(JACK_NO_AUDIO_RESERVATION="1"))
    end = time.monotonic() + 20
    while time.monotonic() < end:
        if server.poll() is not None:
            sys.exit("bench_capture: jackd exited")
        try:
            jack.Client("probe", no_start_server=True).close()
            return server
        except jack.JackError:
            time.sleep(0.1)
    server.kill()
    sys.exit("bench_capture: the JACK server did not come up")


def realtime_threads(pid):
    """How many threads of process ``pid`` run under SCHED_FIFO or SCHED_RR."""
    count = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        count += fields[38] in ("1", "2")  # the policy, field 41 of stat
    return count


# ---- the runs, each in a process of its own ------------------------------------------


class Consumer:
    """The listening worker's load: every ``read_ms``, what ``take()`` gives, mixed to
    mono with a click track added, fed to the beat tracker."""

    def __init__(self, read_ms):
        import numpy as np

        from kinetra_tools.analysis.online import Listener

        self.np = np
        self.take = lambda: ()
        self.read_ms = read_ms
        self.listener = Listener(RATE)
        click = np.zeros(RATE // 2, np.float32)  # 120 BPM
        click[:480] = np.sin(np.arange(480) * 2 * np.pi * 1000 / RATE) * np.linspace(1, 0, 480)
        self.clicks = np.tile(click, 8)
        self.position = 0
        self.frames = 0
        self.longest_wait = 0.0  # between a period sounding and its being read
        self.cpu = 0.0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, name="consumer")

    def _run(self):
        np = self.np
        while not self.stopping.is_set():
            time.sleep(self.read_ms / 1000)
            for samples, at in self.take():
                self.longest_wait = max(self.longest_wait, time.monotonic() - at)
                mono = samples.mean(axis=1)
                n = len(mono)
                index = (self.position + np.arange(n)) % len(self.clicks)
                self.listener.feed(mono + self.clicks[index])
                self.position += n
                self.frames += n
        self.cpu = time.thread_time()


def run_capture(seconds, read_ms):
    import numpy as np

    import kinetra_capture

    consumer = Consumer(read_ms)  # the tracker is loaded before the audio starts coming
    capture = kinetra_capture.JackCapture("capture", SOURCES, seconds=4.0)
    out = np.zeros((RATE, capture.channels), np.float32)

    def take():
        while True:
            frames, _, moment = capture.read(out)
            if not frames:
                return
            yield out[:frames], moment

    consumer.take = take
    return drive(consumer, seconds, lambda: (capture.overflows, capture.xruns), capture.close)


def run_python(seconds, read_ms):
    import jack
    import numpy as np

    consumer = Consumer(read_ms)
    client = jack.Client("python", no_start_server=True)
    ports = [client.inports.register(f"in_{i + 1}") for i in range(len(SOURCES))]
    blocks = queue.Queue(4096)
    dropped = [0]

    def process(frames):
        at = time.monotonic() - client.frames_since_cycle_start / RATE
        try:
            blocks.put_nowait((np.stack([port.get_array() for port in ports], axis=1), at))
        except queue.Full:
            dropped[0] += 1

    client.set_process_callback(process)
    client.activate()
    for port, source in zip(ports, SOURCES):
        client.connect(source, port)

    def take():
        while True:
            try:
                yield blocks.get_nowait()
            except queue.Empty:
                return

    def close():
        client.deactivate()
        client.close()

    consumer.take = take
    return drive(consumer, seconds, lambda: (dropped[0], None), close)


def drive(consumer, seconds, counts, close):
    """Runs ``consumer`` for ``seconds`` on audio that has just started coming."""
    wall, cpu = time.monotonic(), resource.getrusage(resource.RUSAGE_SELF)
    consumer.thread.start()
    time.sleep(seconds)
    realtime = realtime_threads(os.getpid())
    consumer.stopping.set()
    consumer.thread.join()
    elapsed = time.monotonic() - wall
    used = resource.getrusage(resource.RUSAGE_SELF)
    overflows, xruns = counts()
    close()
    return dict(seconds=elapsed, frames=consumer.frames, due=int(elapsed * RATE), overflows=overflows,
                client_xruns=xruns, longest_wait=consumer.longest_wait, consumer_cpu=consumer.cpu / elapsed,
                process_cpu=(used.ru_utime + used.ru_stime - cpu.ru_utime - cpu.ru_stime) / elapsed,
                realtime_threads=realtime)


def run_baseline(seconds, read_ms):
    import jack

    client = jack.Client("baseline", no_start_server=True)
    ports = [client.inports.register(f"in_{i + 1}") for i in range(len(SOURCES))]
    client.set_process_callback(lambda frames: None)
    client.activate()
    for port, source in zip(ports, SOURCES):
        client.connect(source, port)
    wall, cpu = time.monotonic(), resource.getrusage(resource.RUSAGE_SELF)
    time.sleep(seconds)
    realtime = realtime_threads(os.getpid())
    elapsed = time.monotonic() - wall
    used = resource.getrusage(resource.RUSAGE_SELF)
    client.deactivate()
    client.close()
    return dict(seconds=elapsed, process_cpu=(used.ru_utime + used.ru_stime - cpu.ru_utime - cpu.ru_stime) / elapsed,
                realtime_threads=realtime)


RUNS = {"baseline": run_baseline, "capture": run_capture, "python": run_python}


def measure(kind, seconds, read_ms, observer):
    """Runs ``kind`` in a process of its own; its figures with the xruns the observer heard."""
    before = observer.xruns
    child = subprocess.run([sys.executable, os.path.abspath(__file__), "--role", kind, "--seconds", str(seconds),
                            "--read-ms", str(read_ms)], capture_output=True, text=True, env=dict(os.environ))
    time.sleep(0.5)  # xruns are told a little after they happen
    if child.returncode != 0:
        sys.exit(f"bench_capture: the {kind} run failed:\n{child.stderr}")
    figures = json.loads(child.stdout.strip().splitlines()[-1])
    figures["server_xruns"] = observer.xruns - before
    return figures


class Observer:
    """A client that only counts the xruns the server tells of."""

    def __init__(self, jack):
        self.xruns = 0
        self.client = jack.Client("observer", no_start_server=True)
        self.client.set_xrun_callback(self._xrun)
        self.client.activate()

    def _xrun(self, delay):
        self.xruns += 1


def show(kind, f):
    minutes = f["seconds"] / 60
    line = [f"{kind:9s} {minutes:5.2f} min  server xruns {f['server_xruns']:5d} "
            f"({f['server_xruns'] / minutes:6.1f}/min)"]
    if "frames" in f:
        counted = "-" if f["client_xruns"] is None else f["client_xruns"]
        line.append(f"client xruns {counted}  overflows {f['overflows']}  "
                    f"read {f['frames'] / f['due']:.4f} of the audio due  "
                    f"longest wait {f['longest_wait'] * 1000:.1f} ms  consumer CPU {f['consumer_cpu']:.3f}")
    line.append(f"process CPU {f['process_cpu']:.3f}  real-time threads {f['realtime_threads']}")
    print("  ".join(line), flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10.0, help="length of each run (default 10)")
    parser.add_argument("--read-ms", type=float, default=20.0,
                        help="milliseconds the consumer sleeps between reads (default 20)")
    parser.add_argument("--runs", default="baseline,capture",
                        help="runs, in order: baseline, capture, python (default baseline,capture)")
    parser.add_argument("--role", choices=sorted(RUNS), help=argparse.SUPPRESS)
    parser.add_argument("--seconds", type=float, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.role:  # one run, in its own process, inside the namespace
        print(json.dumps(RUNS[args.role](args.seconds, args.read_ms)))
        return
    runs = args.runs.split(",")
    if not runs or any(run not in RUNS for run in runs):
        parser.error(f"--runs takes some of {', '.join(RUNS)}")
    private_namespace(argv)
    os.environ["JACK_DEFAULT_SERVER"] = SERVER
    os.environ["JACK_NO_START_SERVER"] = "1"
    import jack

    jack.set_error_function(lambda message: None)
    jack.set_info_function(lambda message: None)
    server = start_server(jack)
    try:
        observer = Observer(jack)
        print(f"jackd: dummy backend, {RATE} Hz, {PERIOD}-frame periods ({PERIOD / RATE * 1000:.2f} ms), "
              f"{realtime_threads(server.pid)} thread(s) under real-time scheduling; "
              f"{os.cpu_count()} CPUs, load {os.getloadavg()[0]:.2f}", flush=True)
        for kind in runs:
            show(kind, measure(kind, args.minutes * 60, args.read_ms, observer))
    finally:
        server.terminate()
        server.wait(timeout=10)


if __name__ == "__main__":
    main(sys.argv[1:])
