"""Listening to an audio input. The worker and the clock run on a stand-in input and
a fake clock the test moves (``fake_time``), a worker round at a time: the time
keeping, a lost input, overflow, the run-on; one test runs the worker's own
thread in real time. Then the choice of the source and the command's options.
The real-time runs against a JACK server are in listen_sessions.py, inside a
private namespace."""

import os
import threading
import time
import types

import pytest

np = pytest.importorskip("numpy")

from command_runner import run_command  # noqa: E402
from drum_clips import beat_times, render  # noqa: E402
from private_network import run_inside  # noqa: E402

from kinetra_tools.analysis.online import Followed  # noqa: E402
from kinetra_tools.live import LiveClock, listen  # noqa: E402
from kinetra_tools.live.listen import ListenClock, ListenSettings, ListenWorker, inputs  # noqa: E402
from kinetra_tools.timeline import BarBeat, Bars  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BPM = 124.0
T0 = 1000.0  # fake_time's start: the stand-in's audio starts sounding then
LOST = "input stand-in lost: holding the beat until it comes back"
BACK = "input stand-in is back"
OVERFLOWED = "input stand-in overflowed: the beat tracker fell behind and audio was dropped"


@pytest.mark.realtime
def test_real_time_sessions_on_a_jack_server():
    if "ASAN_OPTIONS" in os.environ:
        # Under the sanitizer the tracker falls behind the audio; and listening runs none
        # of the module's native code, which is what that run is for.
        pytest.skip("real time is not kept under the sanitizer's slowdown")
    run_inside(os.path.join(HERE, "listen_sessions.py"), timeout=400)


class StandIn:
    """An input the test feeds by hand, on the clock ``monotonic``: ``play`` delivers
    blocks as they would be captured, each stamped with the moment its first sample
    sounded, and lets the worker take a round after each."""

    name = "stand-in"

    def __init__(self, rate=48000.0, time=None):
        self.rate = rate
        self.time = time  # a fake_time, for play
        self.up = True
        self.deliver = None
        self.closed = False
        self.overflows = 0
        self.revivals = []  # the moments revive was called
        self.position = 0  # samples delivered

    def start(self, deliver):
        self.deliver = deliver

    def alive(self):
        return self.up

    def revive(self):
        self.revivals.append(self.time.now if self.time else None)
        return self.up

    def close(self):
        self.closed = True

    def play(self, clock, audio, block=512, read=None):
        """``audio`` captured from now on, block by block; ``read(now)`` after each round."""
        for first in range(0, len(audio), block):
            chunk = audio[first:first + block]
            self.time.advance(len(chunk) / self.rate)
            self.deliver(self.time.now - len(chunk) / self.rate, np.stack([chunk, chunk], axis=1))
            self.position += len(chunk)
            clock.worker.step()
            if read is not None:
                read(self.time.now)

    def pause(self, clock, seconds, step=0.01):
        """No audio for ``seconds``, the worker taking a round every ``step``."""
        for _ in range(round(seconds / step)):
            self.time.advance(step)
            clock.worker.step()


def follow(fake_time, rate, seconds=24.0, **options):
    """A clock on a stand-in whose audio is a drum loop at BPM; its beats' moments."""
    truth = beat_times(BPM, seconds, start=0.5)
    audio = render(truth, rate=int(rate))
    source, lines = StandIn(rate, fake_time), []
    clock = ListenClock(opener=lambda name: source, report=lines.append, monotonic=fake_time.monotonic,
                        sleep=fake_time.sleep, thread=False, **options)
    return clock, source, lines, truth + T0, audio


def beat_phase(at, truth):
    k = min(max(int(np.searchsorted(truth, at, side="right")) - 1, 0), len(truth) - 2)
    return k + (at - truth[k]) / (truth[k + 1] - truth[k])


@pytest.mark.parametrize("rate", [48000.0, 44100.0])  # resampled, and taken as it is
def test_the_pip_read_is_the_pip_sounding_then_beat_and_bar(fake_time, rate):
    clock, source, lines, truth, audio = follow(fake_time, rate)
    readings = []
    try:
        assert isinstance(clock, LiveClock)
        assert clock.reading(T0).pip == 0 and clock.state == "waiting for a beat"
        # Read a little after the end of the audio given, as the live loop would.
        def read(now):
            reading = clock.reading(now + 0.01)
            readings.append((now + 0.01, reading, clock.bar_beat(reading.pip)))

        source.play(clock, audio, read=read)
        assert clock.following and clock.state == "following"
        assert clock.bpm == pytest.approx(BPM, rel=0.04)  # a whole number of frames a beat
    finally:
        clock.close()
    assert source.closed and lines == []
    pips = [r.pip for _, r, _ in readings]
    assert pips == sorted(pips)
    late = [(at, r, where) for at, r, where in readings if truth[0] + 10 < at < truth[-1]]
    assert all(r.playing for _, r, _ in late)
    offsets = np.asarray([r.pip / 64 - beat_phase(at, truth) for at, r, _ in late])
    whole = np.round(offsets)
    assert len(set(whole.tolist())) == 1
    errors_ms = (offsets - whole) * 60000 / BPM
    assert np.percentile(np.abs(errors_ms), 95) < 25     # a missed latency would be 46 ms or more
    # Bars on the downbeats, as read then: the true beat k is beat k % 4 + 1 of its bar.
    inside = [(beat_phase(at, truth), where) for at, _, where in late if 0.2 < beat_phase(at, truth) % 1 < 0.8]
    assert len(inside) > 500
    assert all(where.beat == int(phase) % 4 + 1 for phase, where in inside)


@pytest.mark.parametrize("how", ["gone", "silent"])
def test_a_lost_input_holds_the_pips_is_reported_once_and_taken_up_again(fake_time, how):
    clock, source, lines, truth, audio = follow(fake_time, 48000.0, seconds=30.0)
    rate = int(source.rate)
    try:
        source.play(clock, audio[:12 * rate])
        assert clock.reading(fake_time.now).playing and lines == []
        if how == "gone":
            source.up = False  # a JACK port that went away: silence comes on
            source.play(clock, np.zeros(int(0.12 * rate), np.float32))  # a check is due by then
            assert clock.lost and lines == [LOST]
            source.play(clock, np.zeros(int(1.6 * rate), np.float32))
        else:
            # No audio at all: lost a second after the last block came (at the first
            # check from then on, a check every 0.1 s).
            source.pause(clock, 0.99)
            assert not clock.lost and lines == []
            source.pause(clock, 0.13)
            assert clock.lost and lines == [LOST]
            source.pause(clock, 1.6)
        # Looked for again when lost, then every half second (at the first check due).
        gaps = np.diff(source.revivals)
        assert len(gaps) >= 2 and all(0.5 - 1e-9 <= gap < 0.62 for gap in gaps), gaps
        now = fake_time.now
        held = [clock.reading(now + t) for t in (0.0, 0.5, 1.0, 5.0)]
        assert len({r.pip for r in held}) == 1 and not any(r.playing for r in held)
        assert clock.state == "input lost: holding" and not clock.following
        source.up = True
        source.play(clock, audio[14 * rate:])  # back once its audio comes again, the song gone on
        assert not clock.lost and clock.following
        moved = clock.reading(fake_time.now)
        assert moved.playing and moved.pip > held[0].pip
    finally:
        clock.close()
    assert lines == [LOST, BACK]


@pytest.mark.parametrize("dropped_by", ["worker", "input"])
def test_audio_dropped_is_reported_once(fake_time, dropped_by):
    source, lines = StandIn(48000.0, fake_time), []
    clock = ListenClock(opener=lambda name: source, report=lines.append, settings=ListenSettings(queue_blocks=2),
                        monotonic=fake_time.monotonic, thread=False)
    second = np.zeros((48000, 1), np.float32)
    try:
        for burst in (1, 2):
            if dropped_by == "worker":
                for _ in range(40):  # more than the queue holds before the worker's round
                    source.deliver(fake_time.now, second)
                assert clock.overflows == 38 * burst
            else:
                source.overflows += 1  # PortAudio said its buffer overflowed
            clock.worker.step()
            assert lines == [OVERFLOWED]
    finally:
        clock.close()


class ScriptedTracker:
    """A beat tracker whose word after each feed is ``followed`` and ``bars``, as set."""

    def __init__(self, followed, bars=None):
        self.followed_now = followed
        self.bars = bars or Bars.regular()
        self.fed = 0  # samples fed

    def feed(self, mono):
        self.fed += len(mono)
        return [None]

    def followed(self):
        return self.followed_now


def test_the_pip_runs_on_from_when_the_frame_followed_sounded_never_back_and_at_most_so_far(fake_time):
    rate = 1000.0
    source = StandIn(rate, fake_time)
    tracker = ScriptedTracker(Followed(0.0, 0.0, 0.0, 120.0, False))
    settings = ListenSettings(stamp_seconds=1.0, ahead_seconds=0.5)
    lines = []
    clock = ListenClock(opener=lambda name: source, tracker=tracker, report=lines.append, settings=settings,
                        monotonic=fake_time.monotonic, thread=False)
    worker = clock.worker
    shown_bars = clock.bars  # what the outputs keep
    # Blocks of 0.1 s whose stamps drift a millisecond a block (a clock the source keeps).
    stamps = [T0 + k * 0.101 for k in range(30)]
    for at in stamps:
        worker.deliver(at, np.zeros((100, 1), np.float32))
    # The frame followed is 2.55 s into the audio: 50 samples into block 25.
    sounded = stamps[25] + 0.05
    tracker.followed_now = Followed(640.0, 128.0, 2.55, 120.0, True)
    tracker.bars = Bars([0, 3], 4)
    worker.step()
    assert tracker.fed == 3000 and worker.heard == 3000
    assert clock.reading(sounded + 0.25) == (640 + 32, 120.0, True)
    assert clock.reading(sounded + 3.0) == (640 + 64, 120.0, True)  # run on for half a second at most
    assert clock.reading(sounded + 0.1).pip == 704  # and never back
    assert clock.state == "following" and clock.bpm == 120.0
    assert shown_bars is clock.bars and shown_bars.bar_beat(3 * 64) == BarBeat(2, 1)
    # The tracker moved its beat back and lost it: the pip waits where it was read.
    worker.deliver(stamps[-1] + 0.101, np.zeros((100, 1), np.float32))
    tracker.followed_now = Followed(600.0, 0.0, 2.6, 118.0, False)
    worker.step()
    assert clock.reading(sounded + 5.0) == (704, 118.0, False)
    assert clock.state == "holding" and not clock.following and lines == []
    clock.close()


def test_a_worker_slow_on_one_feed_has_not_lost_its_input(fake_time):
    source, lines = StandIn(48000.0, fake_time), []
    block = np.zeros((480, 1), np.float32)

    class SlowTracker(ScriptedTracker):
        """Takes 1.5 s over a feed, longer than the input may stay silent, while the
        audio goes on arriving."""

        def feed(self, mono):
            for _ in range(150):
                fake_time.advance(0.01)
                source.deliver(fake_time.now - 0.01, block)
            return super().feed(mono)

    worker = ListenWorker(source, SlowTracker(Followed(0.0, 0.0, 0.0, 120.0, False)), lines.append,
                          monotonic=fake_time.monotonic)
    worker.start(thread=False)
    source.start(worker.deliver)
    worker.deliver(fake_time.now, block)
    worker.step()
    # (Once the audio stops, the input may rightly be taken for lost.)
    assert not worker.lost and lines == []


def test_a_seed_tempo_runs_the_pips_before_a_beat_is_followed(fake_time):
    clock, source, lines, _, audio = follow(fake_time, 44100.0, bpm=90.0)
    try:
        source.play(clock, audio[:int(1.6 * 44100)])  # the music has begun, its beat not yet followed
        end = fake_time.now
        first, later = clock.reading(end), clock.reading(end + 0.5)
        assert first.playing and not clock.following and clock.state == "waiting for a beat"
        assert later.pip - first.pip == pytest.approx(64 * 90 / 60 * 0.5, abs=1)
    finally:
        clock.close()


def wait_for(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.001)


def test_the_worker_thread_follows_the_audio_tells_of_silence_and_ends_on_close():
    before = threading.active_count()
    source, lines = StandIn(44100.0), []
    clock = ListenClock(opener=lambda name: source, report=lines.append, bpm=90.0)
    try:
        assert threading.active_count() == before + 1
        audio = render(beat_times(BPM, 8.0, start=0.5), rate=44100)[:2 * 44100]  # the music going on
        start = time.monotonic()
        for first in range(0, len(audio), 512):  # from this thread, as an audio callback would
            chunk = audio[first:first + 512]
            source.deliver(start + first / 44100, chunk.reshape(-1, 1).copy())
        # The worker takes it all, and the seed tempo runs the pips.
        wait_for(lambda: clock.worker.heard == len(audio) and clock.worker.beat.followed.speed > 0)
        wait_for(lambda: source.revivals, timeout=5)  # lost: its audio stopped a second ago
        assert clock.lost and lines == [LOST]
    finally:
        clock.close()
    assert source.closed and threading.active_count() == before


def test_an_input_that_cannot_start_is_closed_and_nothing_is_left_running():
    class Refusing(StandIn):
        def start(self, deliver):
            raise ValueError("cannot open audio input 'stand-in': device unavailable")

    source = Refusing()
    before = threading.active_count()
    with pytest.raises(ValueError, match="^cannot open audio input 'stand-in': device unavailable$"):
        ListenClock(opener=lambda name: source)
    assert source.closed and threading.active_count() == before


def test_settings_that_cannot_work_are_refused():
    for wrong in (dict(queue_blocks=0), dict(queue_blocks=2.5), dict(default_channels=True),
                  dict(silent_seconds=-1.0), dict(silent_seconds=None), dict(hold_after_seconds=-1.0),
                  dict(hold_after_seconds=float("nan")), dict(hold_after_seconds="8")):
        with pytest.raises(ValueError, match=f"^{next(iter(wrong))} must be "):
            ListenSettings(**wrong)
    assert ListenSettings(hold_after_seconds=0).hold_after_seconds == 0  # hold at once
    assert ListenSettings().hold_after_seconds is None  # run on


# ---- choosing the source -----------------------------------------------------


class FakePort:
    def __init__(self, name, physical=False):
        self.name, self.is_physical = name, physical


class FakeJack:
    """Enough of the JACK module for choosing ports: a server with these output ports,
    or none."""

    class JackError(Exception):
        pass

    def __init__(self, ports):
        self.ports = ports

    def set_error_function(self, f):
        pass

    set_info_function = set_error_function

    def Client(self, name, no_start_server):  # noqa: N802 (the module's own name)
        if self.ports is None:
            raise self.JackError("no server")
        jack = self

        class Client:
            samplerate = 48000
            inports = types.SimpleNamespace(register=lambda name: name)

            def get_ports(self, is_audio, is_output):
                return jack.ports

            def set_process_callback(self, f):
                pass

            set_shutdown_callback = set_process_callback

            def close(self):
                pass

        return Client()


def fake_sounddevice(names, default=0):
    devices = [dict(name=n, index=i, max_input_channels=2, default_samplerate=44100.0)
               for i, n in enumerate(names)]
    return types.SimpleNamespace(query_devices=lambda: devices,
                                 default=types.SimpleNamespace(device=(default, 0)))


SYSTEM = [FakePort("system:capture_1", True), FakePort("system:capture_2", True),
          FakePort("system:capture_3", True), FakePort("player:out_l"), FakePort("player:out_r"),
          FakePort("drums:out")]


@pytest.mark.parametrize("jack_ports, devices, source, chosen", [
    (SYSTEM, None, None, ["system:capture_1", "system:capture_2"]),
    (SYSTEM, None, "player", ["player:out_l", "player:out_r"]),
    (SYSTEM, None, "PLAYER:OUT_R", ["player:out_r"]),
    (SYSTEM, None, "drums:out", ["drums:out"]),
    (SYSTEM, ["Built-in Mic", "USB Audio Line In"], "usb", "USB Audio Line In"),
    (None, ["Built-in Mic", "USB Audio Line In"], None, "Built-in Mic"),
    (None, ["Built-in Mic", "USB Audio Line In"], "line in", "USB Audio Line In"),
])
def test_the_source_is_a_jack_port_a_client_or_a_device(monkeypatch, jack_ports, devices, source, chosen):
    monkeypatch.setattr(inputs, "load_jack", lambda: FakeJack(jack_ports))
    monkeypatch.setattr(inputs, "load_sounddevice", lambda: devices and fake_sounddevice(devices))
    found = inputs.open_input(source)
    if isinstance(chosen, list):
        assert isinstance(found, inputs.JackInput) and found.sources == chosen and found.rate == 48000
    else:
        assert isinstance(found, inputs.PortAudioInput) and found.name == chosen and found.rate == 44100


@pytest.mark.parametrize("has_jack, jack_ports, devices, source, message", [
    (False, None, None, "x", "listening needs python3-jack-client (JACK) or python3-sounddevice (PortAudio)"),
    (True, None, [], None, "no audio input: no JACK server is running and PortAudio finds no input device"),
    (True, None, [], "mixer",
     "no audio input 'mixer': no JACK server is running and PortAudio finds no input device"),
    (True, SYSTEM, ["Built-in Mic"], "mixer",
     "no audio input 'mixer' (JACK ports: 'system:capture_1', 'system:capture_2', 'system:capture_3', "
     "'player:out_l', 'player:out_r', 'drums:out'; devices: 'Built-in Mic')"),
    (True, SYSTEM, None, "out", "audio input 'out' is ambiguous: it fits 'player:out_l', 'player:out_r', "
                                "'drums:out'"),
    (True, None, ["Mic A", "Mic B"], "mic", "audio input 'mic' is ambiguous: it fits 'Mic A', 'Mic B'"),
    (True, None, ["Built-in Mic"], "", "no default audio input: name a JACK port or an input device"),
])
def test_sources_that_cannot_be_had_say_why_in_one_line(monkeypatch, has_jack, jack_ports, devices, source,
                                                        message):
    monkeypatch.setattr(inputs, "load_jack", lambda: FakeJack(jack_ports) if has_jack else None)
    monkeypatch.setattr(inputs, "load_sounddevice",
                        lambda: None if devices is None else fake_sounddevice(devices, default=-1))
    with pytest.raises(ValueError) as error:
        inputs.open_input(source)
    assert str(error.value) == message


# ---- the command -------------------------------------------------------------


@pytest.mark.parametrize("options, message", [
    (["--min-bpm", "80"], "kinetra play: --min-bpm goes with --listen"),
    (["--listen", "x", "--min-bpm", "150", "--max-bpm", "90"], "kinetra play: --min-bpm 150 is above --max-bpm 90"),
    (["--listen", "x", "--tap"], "not allowed with argument"),
])
def test_listen_options_that_do_not_go_together(capsys, options, message):
    status, _, err = run_command(capsys, "play", "circle", *options)
    assert status == 2 and message in err


def test_play_listens_with_the_seed_meter_and_range_it_is_given(capsys, monkeypatch):
    made = {}

    def opener(name):
        made["source"] = name
        return StandIn(44100.0)

    real = ListenClock

    def clock(source, **options):
        made.update(options)
        return real(source, opener=opener, **{k: v for k, v in options.items() if k != "opener"})

    monkeypatch.setattr(listen, "ListenClock", clock)
    status, out, err = run_command(capsys, "play", "circle", "--listen", "line", "--bpm", "100", "--meter", "3",
                                   "--min-bpm", "80", "--max-bpm", "160", "--seconds", "0.2")
    assert status == 0, err
    assert made["source"] == "line" and made["bpm"] == 100 and made["meter"] == 3
    assert made["bpm_range"] == (80, 160)


def test_the_terminal_says_what_it_listens_to_and_what_it_does():
    from kinetra_tools.commands import play

    args = types.SimpleNamespace(link=False, tap=False, midi_clock=None, listen="")
    clock = types.SimpleNamespace(source_name="system:capture_1, system:capture_2", state="waiting for a beat")
    status = play.describe(args, clock)
    assert status().startswith("listening to system:capture_1, system:capture_2: waiting for a beat")
    clock.state = "following"
    assert status().startswith("listening to system:capture_1, system:capture_2: following")


def test_play_without_an_audio_system_says_so_and_exits_2(capsys, monkeypatch):
    monkeypatch.setattr(inputs, "load_jack", lambda: None)
    monkeypatch.setattr(inputs, "load_sounddevice", lambda: None)
    status, _, err = run_command(capsys, "play", "circle", "--listen")
    assert (status, err) == (2, "kinetra play: listening needs python3-jack-client (JACK) or "
                                "python3-sounddevice (PortAudio)\n")
