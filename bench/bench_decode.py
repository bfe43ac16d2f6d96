"""The offline decoder's speed and memory: activations to beats, and the whole analysis.

Prints, each figure measured in a fresh process pinned to one core with its math
libraries on one thread:

- the decode (``offline.beats_from_activations``: activations to beats) of a 10-minute
  and a 2-hour recording's activations,
  as a multiple of real time, and the process' peak memory;
- the whole ``analyse`` of a 10-minute file (decoding the audio, the spectrum, the
  network, the harmony and the decode) as a multiple of real time, and its peak;
- the same analysis of a 2-hour set streamed from a synthesiser block by block (no file
  is written), and its peak: without the harmony, then with it as ``analyse`` hears it
  (the chroma and bass onsets, and their evidence of where bars start).

Every meter of 2 to 7 is in the decoder's state space (2 given a share of the prior,
which the shipped settings leave out). The music is made up: a drum pattern (kick, snare, hats and a bass note a bar) whose
tempo wanders from 96 to 150 BPM, in bars of 4 and, for a stretch of every five
minutes, 3. The activations are made up the same way (beats of 0.5 to 0.95, bars'
first beats with a downbeat likelihood, noise under them).

    scripts/dev run -- python3.14 bench/bench_decode.py [--short] [--long-minutes N]

Goals: at least 100x real time for the decode, and at most 200 MiB for 10 minutes
and for 2 hours.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

RATE = 11025
FPS = 100.0
GOAL_SPEED = 100.0
GOAL_PEAK_MIB = 200.0
ONE_THREAD = {k: "1" for k in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")}


def beat_times(seconds):
    """(beat times, their places in the bar) of the made-up song."""
    import numpy as np

    times, places = [], []
    t, k, place = 0.5, 0, 0
    while t < seconds:
        times.append(t)
        places.append(place)
        meter = 3 if (t % 300.0) > 240.0 else 4
        place = (place + 1) % meter
        bpm = 123 + 27 * np.sin(2 * np.pi * t / 410.0)
        t += 60.0 / bpm
        k += 1
    return np.asarray(times), np.asarray(places)


def made_activations(seconds, seed=5):
    """(frames, 2) activations of the made-up song at ``FPS``."""
    import numpy as np

    rng = np.random.default_rng(seed)
    n = int(seconds * FPS)
    act = rng.uniform(0.0, 0.1, size=(n, 2)).astype(np.float32)
    times, places = beat_times(seconds)
    frames = np.minimum(np.round(times * FPS).astype(int), n - 1)
    beat = rng.uniform(0.5, 0.95, len(frames))
    down = np.where(places == 0, rng.uniform(0.4, 0.8, len(frames)), rng.uniform(0.0, 0.2, len(frames)))
    # A peak a few frames wide, as the network's are.
    for shift, share in ((-2, 0.2), (-1, 0.6), (1, 0.6), (2, 0.2), (0, 1.0)):
        at = np.clip(frames + shift, 0, n - 1)
        act[at, 0] = np.maximum(act[at, 0], share * beat)
        act[at, 1] = np.maximum(act[at, 1], share * down)
    return act


def synthesiser(seconds, block_seconds=4.0):
    """An ``audio.AudioFile`` whose blocks are the made-up song at ``RATE``, made as read."""
    import numpy as np

    from kinetra_tools.analysis.audio import AudioFile

    times, places = beat_times(seconds)
    total = int(seconds * RATE)
    size = int(block_seconds * RATE)

    def hit(out, start, at, length, tone, decay, noise, level, rng):
        """Adds a decaying tone or noise burst at sample ``at`` into ``out`` (from ``start``)."""
        lo, hi = max(at, start), min(at + length, start + len(out))
        if lo >= hi:
            return
        i = np.arange(lo - at, hi - at)
        env = level * np.exp(-i / (decay * RATE))
        wave = np.sin(2 * np.pi * tone * i / RATE) if tone else rng.standard_normal(len(i))
        out[lo - start:hi - start] += (env * wave).astype(np.float32)

    def blocks():
        for start in range(0, total, size):
            out = np.zeros(min(size, total - start), dtype=np.float32)
            rng = np.random.default_rng(start)
            lo = np.searchsorted(times, (start - RATE) / RATE)
            hi = np.searchsorted(times, (start + len(out)) / RATE)
            for j in range(lo, hi):
                at = int(times[j] * RATE)
                gap = int(((times[j + 1] if j + 1 < len(times) else times[j] + 0.5) - times[j]) * RATE)
                if places[j] == 0:
                    hit(out, start, at, RATE // 2, 55.0, 0.12, False, 0.8, rng)
                    hit(out, start, at, RATE, 82.4 * (1 + (j // 16) % 3 * 0.25), 0.4, False, 0.3, rng)
                elif places[j] % 2:
                    hit(out, start, at, RATE // 4, 0.0, 0.06, True, 0.4, rng)
                hit(out, start, at + gap // 2, RATE // 16, 0.0, 0.015, True, 0.15, rng)
            yield out

    return AudioFile(float(RATE), seconds, blocks)


def write_song(path, seconds):
    """The made-up song as a FLAC file at ``path`` (16 bits, ``RATE``)."""
    import soundfile

    with soundfile.SoundFile(path, "w", RATE, 1, subtype="PCM_16", format="FLAC") as f:
        for block in synthesiser(seconds).blocks():
            f.write(block)


def peak_mib():
    """This process's peak resident memory (VmHWM), in MiB."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def cpu():
    return time.process_time()


def measure(kind, seconds, path=None):
    """One measurement, in this process: {"seconds", "cpu", "peak", "baseline", ...}."""
    try:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[-1]})
    except (AttributeError, OSError):
        pass
    from kinetra_tools import analysis
    from kinetra_tools.analysis import network, offline
    from kinetra_tools.analysis.settings import DEFAULT_SETTINGS

    every_meter = DEFAULT_SETTINGS.with_values({"model.two_share": 0.01})
    net = network.offline_network()
    baseline = peak_mib()
    out = {"kind": kind, "seconds": seconds}
    if kind == "decode":
        act = made_activations(seconds)
        start = cpu()
        found = offline.beats_from_activations(act, FPS, None, None, net, settings=every_meter)
        out["cpu"] = cpu() - start
        out["beats"], out["meter"] = len(found[0]), found[2]
    elif kind == "analyse":
        start = cpu()
        found = analysis.analyse(path, settings=every_meter)
        out["cpu"] = cpu() - start
        out["beats"], out["meter"] = len(found.beats), found.beats_per_bar
    elif kind in ("stream", "stream-harmony"):
        start = cpu()
        heard = analysis.hear(synthesiser(seconds), chords=kind == "stream-harmony")
        middle = cpu()
        extra = None
        if heard.chords is not None:        # as ``analyse`` does
            periods = offline.bar_pointer(heard.fps, None, None, net, every_meter).periods
            extra = heard.chords.evidence(len(heard.act), periods, every_meter.harmony)
        found = offline.beats_from_activations(heard.act, heard.fps, None, None, net, heard.onset,
                                               every_meter, extra)
        out["cpu"] = cpu() - start
        out["decode_cpu"] = cpu() - middle
        out["beats"], out["meter"] = len(found[0]), found[2]
    out["peak"] = peak_mib()
    out["baseline"] = baseline
    return out


def run(kind, seconds, path=None):
    """``measure`` in a fresh process."""
    command = [sys.executable, __file__, "--measure", kind, str(seconds)] + ([path] if path else [])
    done = subprocess.run(command, check=True, capture_output=True, text=True,
                          env=dict(os.environ, **ONE_THREAD))
    return json.loads(done.stdout.splitlines()[-1])


def show(label, r):
    speed = r["seconds"] / r["cpu"]
    line = (f"{label:<40} {speed:8.0f}x {r['cpu']:8.2f} s {r['peak']:8.1f} MiB "
            f"({r['baseline']:.0f} after imports)  {r['beats']} beats, meter {r['meter']}")
    if "decode_cpu" in r:
        line += f"; decode {r['seconds'] / r['decode_cpu']:.0f}x"
    print(line, flush=True)
    return speed


def main(argv=None):
    parser = argparse.ArgumentParser(description="The offline decoder's speed and memory.")
    parser.add_argument("--short", action="store_true", help="10 minutes only (no 2-hour set)")
    parser.add_argument("--long-minutes", type=float, default=120.0, help="the long set's length")
    args = parser.parse_args(argv)
    ten = 600.0
    long = args.long_minutes * 60
    print(f"{'measure (one core, fresh process)':<40} {'xRT cpu':>9} {'cpu':>10} {'peak':>12}")
    verdicts = []
    speed = show("decode, 10 min of activations", run("decode", ten))
    verdicts.append(("decode speed, 10 min", speed >= GOAL_SPEED, f"{speed:.0f}x >= {GOAL_SPEED:.0f}x"))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "song.flac")
        write_song(path, ten)
        r = run("analyse", ten, path)
        show("analyse, 10-min FLAC", r)
        verdicts.append(("peak, 10 min", r["peak"] <= GOAL_PEAK_MIB, f"{r['peak']:.0f} <= {GOAL_PEAK_MIB:.0f} MiB"))
    if not args.short:
        r = run("decode", long)
        speed = show(f"decode, {long / 60:.0f} min of activations", r)
        verdicts.append((f"decode speed, {long / 60:.0f} min", speed >= GOAL_SPEED, f"{speed:.0f}x"))
        for kind, label in (("stream", "no harmony"), ("stream-harmony", "harmony")):
            r = run(kind, long)
            show(f"analyse, {long / 60:.0f} min streamed, {label}", r)
            verdicts.append((f"peak, {long / 60:.0f} min, {label}", r["peak"] <= GOAL_PEAK_MIB,
                             f"{r['peak']:.0f} <= {GOAL_PEAK_MIB:.0f} MiB"))
    print()
    for name, ok, text in verdicts:
        print(f"  {name:<28} {text:<22} {'met' if ok else 'not met'}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--measure":
        kind, seconds, *rest = sys.argv[2:]
        print(json.dumps(measure(kind, float(seconds), rest[0] if rest else None)))
    else:
        sys.exit(main())
