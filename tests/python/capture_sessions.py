"""kinetra_capture against JACK servers of the test's own, in real time.

Runs only inside a private namespace (test_capture.py starts it) whose
/dev/shm is its own: JACK servers on the dummy backend (no sound hardware)
under names of their own, a player client of the test's that plays a known
ramp from two ports, and captures of those ports read by the test. The tests
that start a server are marked realtime; the others ask a server that is not
there.
"""

import ctypes
import functools
import os
import signal
import threading
import time

import pytest

from private_network import skip_outside

skip_outside("test_capture.py")

from jack_servers import JackServer, wait_for  # noqa: E402

kinetra_capture = pytest.importorskip("kinetra_capture", reason="kinetra_capture is not built here")
jack = pytest.importorskip("jack", reason="python3-jack-client is missing")
np = pytest.importorskip("numpy")

pytestmark = pytest.mark.native

RATE = 48000
PERIOD = 1024  # long enough for the player's Python callback to keep up on a busy machine
WRAP = 1 << 16  # the ramp's length: over a second, so a jump of the dropped frames shows in it
SERVER = f"kinetra-capture-{os.getpid()}"
CLIENT = "kinetra capture"


def ramp(first, count):
    """The player's samples first..first+count on its first port (the second plays them negated):
    (k mod WRAP + 1) / WRAP, exact in float32 and never 0."""
    k = np.arange(first, first + count)
    return ((k % WRAP + 1) / WRAP).astype(np.float32)


def positions(values):
    """The ramp positions (mod WRAP) of captured values of the first port."""
    return np.rint(np.asarray(values, dtype=np.float64) * WRAP).astype(np.int64) - 1


@functools.cache
def libjack():
    lib = ctypes.PyDLL("libjack.so.0")
    lib.jack_get_cycle_times.argtypes = (ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32),
                                         ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_uint64),
                                         ctypes.POINTER(ctypes.c_float))
    lib.jack_get_time.restype = ctypes.c_uint64
    return lib


@pytest.fixture(scope="module")
def server():
    os.environ["JACK_DEFAULT_SERVER"] = SERVER
    os.environ["JACK_NO_START_SERVER"] = "1"
    running = JackServer(SERVER, RATE, PERIOD)
    try:
        yield running
    finally:
        running.stop()


class Player:
    """A JACK client ``player`` playing the ramp from ``out_1`` (and negated from ``out_2``),
    from ``offset`` on. It notes when each cycle's first sample played (on
    time.monotonic(), JACK's estimate of the cycle's start), so
    ``moment(position)`` tells when any of its samples played;
    it holds up one cycle (JACK's graph with it) from ``stall_at`` on."""

    def __init__(self, offset=0):
        self.position = offset
        self.cycles = []  # (position, moment) of each cycle's first sample
        self.stall_at = float("inf")  # the position at which it holds up one cycle
        self.client = jack.Client("player", use_exact_name=True, no_start_server=True)
        self.ports = [self.client.outports.register(f"out_{i}") for i in (1, 2)]
        self.midi = self.client.midi_outports.register("midi")
        self._handle = int(jack._ffi.cast("uintptr_t", self.client._ptr))
        self.client.set_process_callback(self._process)
        self.client.activate()

    def _process(self, frames):
        if self.position >= self.stall_at:
            self.stall_at = float("inf")
            time.sleep(4 * PERIOD / RATE)
        self.cycles.append((self.position, self._cycle_start()))
        samples = ramp(self.position, frames)
        self.ports[0].get_array()[:] = samples
        self.ports[1].get_array()[:] = -samples
        self.position += frames

    def _cycle_start(self):
        """The cycle's start as JACK estimates it (jack_get_cycle_times), which is what
        the capture stamps (under load the process thread wakes up well after it), on
        time.monotonic(): JACK's clock is read between two readings of the monotonic
        one, and how long ago the cycle started is taken off. libjack is called
        through ctypes.PyDLL, which keeps the GIL, so nothing runs between the readings;
        the client's handle is reached through the JACK module's cffi objects."""
        lib = libjack()
        frames, start, upcoming = ctypes.c_uint32(), ctypes.c_uint64(), ctypes.c_uint64()
        period = ctypes.c_float()
        lib.jack_get_cycle_times(self._handle, ctypes.byref(frames), ctypes.byref(start),
                                 ctypes.byref(upcoming), ctypes.byref(period))
        before = time.monotonic()
        now = lib.jack_get_time()
        after = time.monotonic()
        return (before + after) / 2 - (now - start.value) / 1e6

    def moment(self, position):
        """When the player played ``position`` (its cycle's start plus its place in it)."""
        starts = np.array([p for p, _ in self.cycles])
        k = max(int(np.searchsorted(starts, position, side="right")) - 1, 0)
        start, at = self.cycles[k]
        return at + (position - start) / RATE

    def unwrap(self, wrapped, near):
        """The position ``wrapped`` (mod WRAP) stands for: the one the player played nearest
        the moment ``near``."""
        latest = self.position
        candidates = np.arange(wrapped, latest + WRAP, WRAP)
        candidates = candidates[candidates < latest]
        return int(min(candidates, key=lambda p: abs(self.moment(p) - near)))

    def close(self):
        self.client.deactivate()
        self.client.close()


@pytest.fixture
def player(server):
    playing = Player()
    yield playing
    playing.close()


def drain(capture, seconds, chunk):
    """Reads ``capture`` ``chunk`` frames at a time for ``seconds``: the runs read, each
    (frames copy, first index, moment, time.monotonic() after the read)."""
    out = np.zeros((chunk, capture.channels), np.float32)
    runs = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        frames, first, moment = capture.read(out)
        now = time.monotonic()
        if frames:
            runs.append((out[:frames].copy(), first, moment, now))
        else:
            assert np.isnan(moment)
            time.sleep(0.005)
    return runs


def incidents(samples):
    """Stretches of frames (those within a period of each other counted as one) where the
    captured audio is not the ramp going on by one frame, the second channel its negation.
    An xrun may make one: the server skips cycles, or runs a client before the player has
    written its period."""
    steps = np.diff(positions(samples[:, 0])) % WRAP
    bad = np.flatnonzero((steps != 1) | (samples[1:, 1] != -samples[1:, 0]) | (samples[1:, 0] == 0))
    return int(np.count_nonzero(np.diff(bad) > PERIOD)) + 1 if len(bad) else 0


# ---- without a server -----------------------------------------------------------


def test_without_a_server_the_error_is_one_line(monkeypatch):
    monkeypatch.setenv("JACK_DEFAULT_SERVER", f"kinetra-nothing-{os.getpid()}")
    monkeypatch.setenv("JACK_NO_START_SERVER", "1")
    with pytest.raises(RuntimeError) as error:
        kinetra_capture.JackCapture(CLIENT, ["system:capture_1"])
    assert str(error.value) == "no JACK server is running"


# ---- on a server ------------------------------------------------------------------


@pytest.mark.realtime
@pytest.mark.parametrize("stall", [False, True])  # the player stalls the graph once: an xrun
def test_what_a_player_plays_arrives_whole_in_order_and_stamped_when_it_played(player, stall):
    with kinetra_capture.JackCapture(CLIENT, ["player:out_1", "player:out_2"]) as capture:
        assert (capture.rate, capture.channels, capture.capacity) == (RATE, 2, 4 * RATE)
        assert capture.connected() == [True, True]
        if stall:
            player.stall_at = player.position + RATE
        runs = drain(capture, 2.0, chunk=333)  # reads that end inside periods
        time.sleep(0.1)  # xruns are told a little after they happen
        xruns, overflows, latency = capture.xruns, capture.overflows, capture.latency_frames
    assert overflows == 0 and latency == 0  # a client's port has no capture latency
    # The indices count every frame read, run after run.
    firsts = [first for _, first, _, _ in runs]
    sizes = [len(samples) for samples, _, _, _ in runs]
    assert firsts == np.concatenate([[0], np.cumsum(sizes)[:-1]]).tolist()
    samples = np.concatenate([s for s, _, _, _ in runs])
    # Silence until the player's ports were connected (one after the other), then the
    # ramp as played, each port in its own channel; an xrun may spoil a stretch.
    playing = max(np.flatnonzero(samples[:, 0])[0], np.flatnonzero(samples[:, 1])[0])
    assert playing < RATE // 4 and len(samples) - playing > RATE
    assert incidents(samples[playing:]) <= xruns
    if stall:
        assert xruns > 0
    # Each run's first frame sounded when the player played it (the player reads the
    # clocks in a Python callback, so a few of its readings are late), and lately.
    gaps, lags = [], []
    for block, first, moment, now in runs:
        if first >= playing:
            position = player.unwrap(positions(block[:1, 0])[0], moment)
            gaps.append(player.moment(position) - moment)
        lags.append(now - moment)
    assert np.median(np.abs(gaps)) < 0.5e-3, np.percentile(np.abs(gaps), [50, 90, 100])
    # A client's port has no latency: a period counts as sounding from its cycle's start
    # on, so its frames may be read before the last of them "sounds" (and under load
    # JACK's estimate of a cycle's start may lead the cycle by some milliseconds).
    assert -0.1 < min(lags) and np.median(lags) < 0.1 and max(lags) < 1.0, lags
    # Runs follow on: each starts where the one before ends, unless the server skipped or
    # ran again a cycle; moments never go back but there.
    moments = np.array([moment for _, _, moment, _ in runs])
    ends = moments[:-1] + np.array(sizes[:-1]) / RATE
    assert np.median(np.abs(moments[1:] - ends)) < 1e-4
    assert np.count_nonzero(np.diff(moments) <= 0) <= xruns


@pytest.mark.realtime
def test_moments_are_earlier_by_the_capture_latency_of_the_ports(player):
    # The dummy card's capture port reports a period of latency; the largest of the
    # ports' latencies counts for all of them.
    with kinetra_capture.JackCapture(CLIENT, ["player:out_1", "system:capture_1"]) as capture:
        runs = drain(capture, 1.0, chunk=PERIOD)
        latency = capture.latency_frames
    assert latency >= PERIOD
    gaps = [player.moment(player.unwrap(positions(block[:1, 0])[0], moment)) - moment
            for block, _, moment, _ in runs if block[0, 0] != 0]
    assert len(gaps) > 20
    assert np.median(gaps) == pytest.approx(latency / RATE, abs=0.5e-3)


@pytest.mark.realtime
def test_a_consumer_that_does_not_read_loses_periods_counted_and_keeps_what_came_after(player):
    seconds = 0.1
    with kinetra_capture.JackCapture(CLIENT, ["player:out_1", "player:out_2"], seconds=seconds) as capture:
        out = np.zeros((RATE, 2), np.float32)
        time.sleep(0.6)  # the ring fills in 0.1 s, then periods are dropped
        kept, first, kept_at = capture.read(out)
        kept_samples = out[:kept].copy()
        assert first == 0 and capture.capacity - PERIOD < kept <= capture.capacity == seconds * RATE
        dropped = capture.overflows
        assert dropped >= 10
        time.sleep(0.05)
        # What came once there was room: a run of its own, its index following on from
        # what was kept, its moment later by the periods dropped.
        after, after_first, after_at = capture.read(out)
        after_samples = out[:after].copy()
        time.sleep(0.05)
        _, more_first, more_at = capture.read(out)
        time.sleep(0.1)
        xruns = capture.xruns
    assert after > 0 and after_first == kept and more_first == kept + after
    gap = after_at - (kept_at + kept / RATE)
    assert gap > 0.3
    played = max(np.flatnonzero(kept_samples[:, 0])[0], np.flatnonzero(kept_samples[:, 1])[0])
    assert incidents(kept_samples[played:]) + incidents(after_samples) <= xruns
    if xruns == 0:  # (a cycle the server skipped would count in one of these and not the other)
        # The ramp went on by the periods counted as dropped, and the stamps by their time.
        jump = (positions(after_samples[:1, 0])[0] - positions(kept_samples[-1:, 0])[0] - 1) % WRAP
        assert jump == dropped * PERIOD
        assert gap * RATE == pytest.approx(jump, abs=PERIOD / 4)
        # After it, reads follow on again.
        assert more_at == pytest.approx(after_at + after / RATE, abs=1e-3)


@pytest.mark.realtime
@pytest.mark.parametrize("sources, message", [
    (["nowhere:out"], "no JACK port 'nowhere:out'"),
    (["player:out_1", "system:playback_1"], "JACK port 'system:playback_1' is not an output"),
    (["player:midi"], "JACK port 'player:midi' is not an audio port"),
])
def test_a_source_that_cannot_be_captured_is_one_line_and_leaves_no_client(player, sources, message):
    with pytest.raises(ValueError) as error:
        kinetra_capture.JackCapture(CLIENT, sources)
    assert str(error.value) == message
    assert player.client.get_ports(CLIENT) == []


@pytest.mark.realtime
def test_a_source_that_goes_is_seen_gone_and_connected_again_when_it_is_back(server):
    player = Player()
    capture = kinetra_capture.JackCapture(CLIENT, ["player:out_1", "player:out_2"])
    try:
        assert capture.connected() == [True, True]
        player.close()
        wait_for(lambda: capture.connected() == [False, False], "the ports to be let go")
        assert capture.reconnect() == [False, False]  # not there yet
        player = Player(offset=12345)
        assert capture.reconnect() == [True, True]
        assert capture.reconnect() == [True, True]  # nothing to do
        time.sleep(0.2)
        runs = drain(capture, 0.3, chunk=4096)
    finally:
        capture.close()
        player.close()
    samples = np.concatenate([s for s, _, _, _ in runs])
    assert positions(samples[-1:, 0])[0] > 12345  # the new player's audio
    assert not capture.server_down


@pytest.mark.realtime
def test_close_from_another_thread_ends_reads_and_is_idempotent(player):
    capture = kinetra_capture.JackCapture(CLIENT, ["player:out_1", "player:out_2"])
    errors, reads = [], [0]

    def reader():
        out = np.zeros((64, 2), np.float32)
        try:
            while True:
                reads[0] += 1
                capture.read(out)
        except ValueError as error:
            errors.append(str(error))

    thread = threading.Thread(target=reader)
    thread.start()
    time.sleep(0.3)
    capture.close()
    thread.join(5)
    assert not thread.is_alive() and errors == ["the capture is closed"] and reads[0] > 10
    capture.close()
    assert capture.closed and not capture.server_down
    for call in (capture.connected, capture.reconnect):
        with pytest.raises(ValueError, match="^the capture is closed$"):
            call()
    assert capture.overflows == 0  # the counters stay readable
    assert player.client.get_ports(CLIENT) == []


@pytest.mark.realtime
@pytest.mark.parametrize("how", [signal.SIGTERM, signal.SIGKILL])
def test_a_server_killed_under_a_live_capture_is_seen_down_and_a_new_one_can_be_captured(how):
    name = f"kinetra-capture-killed-{os.getpid()}"
    os.environ["JACK_DEFAULT_SERVER"] = name
    try:
        doomed = JackServer(name, RATE, PERIOD)
        capture = kinetra_capture.JackCapture(CLIENT, ["system:capture_1", "system:capture_2"])
        try:
            out = np.zeros((RATE, 2), np.float32)
            time.sleep(0.2)
            assert capture.read(out)[0] > 0 and not capture.server_down
            doomed.stop(how)
            wait_for(lambda: capture.server_down, "the capture to see the server go")
            assert capture.connected() == [False, False]
            assert capture.reconnect() == [False, False]
            # A new capture while no server runs fails (libjack tears down what its
            # clients share then); the old one is only read and dropped after it.
            with pytest.raises(RuntimeError, match="^no JACK server is running$"):
                kinetra_capture.JackCapture(CLIENT, ["system:capture_1"])
            # What was captured before can still be read, then nothing comes.
            while capture.read(out)[0]:
                pass
            frames, _, moment = capture.read(out)
            assert frames == 0 and np.isnan(moment)
        finally:
            capture.close()  # only drops the client
        assert capture.closed and capture.server_down
        # The next server under the same name is captured by a new capture.
        again = JackServer(name, RATE, PERIOD)
        try:
            with kinetra_capture.JackCapture(CLIENT, ["system:capture_1"]) as fresh:
                mono = np.zeros((RATE, 1), np.float32)
                wait_for(lambda: fresh.read(mono)[0] > 0, "audio from the new server")
        finally:
            again.stop()
    finally:
        os.environ["JACK_DEFAULT_SERVER"] = SERVER
