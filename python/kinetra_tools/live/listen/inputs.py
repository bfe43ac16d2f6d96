"""The audio inputs a listening clock takes its audio from: JACK ports or a PortAudio device.

``open_input(source)`` finds the input ``source`` names (see the package's
docstring) and returns it unstarted; ``start(deliver)`` then hands every block
of audio, in the audio system's own thread, to ``deliver`` with the
``time.monotonic()`` moment its first sample sounded at the source.
"""

from __future__ import annotations

import contextlib
import functools
import time
from collections.abc import Callable, Sequence
from typing import Any, Final, Protocol

import numpy as np

from ...stderr_hush import hushed
from .settings import ListenSettings

LISTED: Final = 8  # names a "no such input" or "ambiguous" error lists at most

Deliver = Callable[[float, np.ndarray], None]
"""Takes a block of audio: (``time.monotonic()`` moment its first sample sounded at the
source, (frames, channels) float32 samples the callee may keep)."""


class Input(Protocol):
    """An audio source the clock listens to."""

    name: str  # shown: the ports or the device
    rate: float  # samples a second
    overflows: int  # buffers the audio system itself says overflowed

    def start(self, deliver: Deliver) -> None:
        """Starts handing audio to ``deliver``; ValueError with one line if it cannot."""
        ...

    def alive(self) -> bool:
        """Whether the source is still there (the worker asks; never in the audio callback)."""
        ...

    def revive(self) -> bool:
        """Tries to take up a lost source again; whether it now is alive."""
        ...

    def close(self) -> None: ...


# ---- finding the source ------------------------------------------------------


def pick(wanted: str, names: Sequence[str], group: Callable[[str], str] | None = None) -> list[str]:
    """The names ``wanted`` means: itself, or those containing it (any case) when they
    are one, or all of one ``group`` (a JACK client's ports); [] when none fits.
    ValueError when it fits several that are not of one group."""
    if wanted in names:
        return [wanted]
    fits = [name for name in names if wanted.lower() in name.lower()]
    if len(fits) <= 1 or (group is not None and len({group(name) for name in fits}) == 1):
        return fits
    raise ValueError(f"audio input {wanted!r} is ambiguous: it fits {_listed(fits)}")


def _client_of(port: str) -> str:
    return port.split(":", 1)[0]


def _listed(names: Sequence[str]) -> str:
    shown = ", ".join(repr(name) for name in names[:LISTED])
    return shown + (", ..." if len(names) > LISTED else "")


def _reason(error: BaseException) -> str:
    text = " ".join(str(error).split()).rstrip(".")
    return text or type(error).__name__


def load_jack() -> Any:
    """The JACK module (python3-jack-client), or None when it cannot be loaded."""
    try:
        import jack  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except (ImportError, OSError):
        return None
    return jack


def load_sounddevice() -> Any:
    """The PortAudio module (python3-sounddevice), or None when it cannot be loaded."""
    try:
        with hushed():
            import sounddevice  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except (ImportError, OSError):
        return None
    return sounddevice


@functools.cache
def _latency_range_call() -> Any:
    """libjack's ``jack_port_get_latency_range`` (the library the JACK module has
    loaded), or None when it cannot be had."""
    import ctypes

    try:
        call = ctypes.CDLL("libjack.so.0").jack_port_get_latency_range
    except (OSError, AttributeError):
        return None
    call.argtypes = (ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_uint32 * 2))
    call.restype = None
    return call


def capture_latency(jack: Any, port: Any) -> int:
    """The most frames of capture latency JACK reports for ``port`` (for an input
    port, that of what is connected to it); 0 if it cannot tell.

    The JACK module does not offer the call, so it is made on libjack itself,
    and the port's ``jack_port_t`` pointer is reached through the module's
    cffi handles (``_ffi``, ``port._ptr``): it has no public way to them.
    """
    import ctypes

    call = _latency_range_call()
    if call is None:
        return 0
    bounds = (ctypes.c_uint32 * 2)()
    call(int(jack._ffi.cast("uintptr_t", port._ptr)), 0, ctypes.byref(bounds))  # 0: capture
    return int(bounds[1])


class JackInput:
    """Input ports of a JACK client of our own, each connected to one source port."""

    def __init__(self, jack: Any, client: Any, sources: list[str]) -> None:
        self._jack = jack
        self._client: Any = client
        self.sources = sources
        self.name = ", ".join(sources)
        self.rate = float(client.samplerate)
        self.overflows = 0  # none counted: a late JACK cycle is the server's to report (an xrun)
        self.latency = 0.0  # seconds: the capture latency of the sources, as JACK reports it
        self._deliver: Deliver | None = None
        self._ports: list[Any] = []
        self._down = False  # the server has shut us down
        self._setup()

    @staticmethod
    def client(jack: Any) -> Any:
        """A client of the running JACK server, or None when none runs."""
        jack.set_error_function(lambda message: None)
        jack.set_info_function(lambda message: None)
        try:
            with hushed():
                return jack.Client("kinetra listen", no_start_server=True)
        except jack.JackError:
            return None

    def _setup(self) -> None:
        client = self._client
        self._down = False
        self._ports = [client.inports.register(f"in_{i + 1}") for i in range(len(self.sources))]
        client.set_process_callback(self._process)
        client.set_shutdown_callback(self._shutdown)

    def _process(self, frames: int) -> None:
        ports = self._ports
        deliver = self._deliver
        if deliver is None:
            return
        client = self._client
        # The cycle started this many frames ago; its input was captured a
        # latency before that.
        at = time.monotonic() - client.frames_since_cycle_start / self.rate - self.latency
        if len(ports) == 1:
            block = ports[0].get_array().reshape(-1, 1).copy()
        else:
            block = np.stack([port.get_array() for port in ports], axis=1)
        deliver(at, block)

    def _shutdown(self, status: Any, reason: str) -> None:
        self._down = True

    def start(self, deliver: Deliver) -> None:
        self._deliver = deliver
        self._client.activate()
        for port, source in zip(self._ports, self.sources):
            self._client.connect(source, port)
        self._read_latency()

    def _read_latency(self) -> None:
        latencies = [capture_latency(self._jack, port) for port in self._ports]
        self.latency = max(latencies, default=0) / self.rate

    def alive(self) -> bool:
        if self._down:
            return False
        try:
            connected = any(port.connections for port in self._ports)
        except self._jack.JackError:
            return False
        if connected:
            self._read_latency()
        return connected

    def revive(self) -> bool:
        jack = self._jack
        if self._down:
            # The server went away: a client of the next one, if one runs.
            client = self.client(jack)
            if client is None:
                return False
            with contextlib.suppress(jack.JackError):
                self._client.close()
            if client.samplerate != self.rate:
                client.close()
                return False
            self._client = client
            self._setup()
            self._client.activate()
        present = {port.name for port in self._client.get_ports(is_audio=True, is_output=True)}
        for port, source in zip(self._ports, self.sources):
            if source in present and not port.connections:
                with contextlib.suppress(jack.JackError):
                    self._client.connect(source, port)
        return self.alive()

    def close(self) -> None:
        client, self._client = self._client, None
        if client is not None:
            self._deliver = None
            with contextlib.suppress(Exception):
                client.deactivate()
            with contextlib.suppress(Exception):
                client.close()


class PortAudioInput:
    """A PortAudio input stream from one device, at the device's own rate."""

    def __init__(self, sd: Any, device: dict[str, Any]) -> None:
        self._sd = sd
        self.name = str(device["name"])
        self.rate = float(device["default_samplerate"])
        self.channels = max(1, min(2, int(device["max_input_channels"])))
        self.overflows = 0
        self.latency = 0.0  # seconds: the input latency PortAudio reports for the stream
        self._index = int(device["index"])
        self._deliver: Deliver | None = None
        self._stream: Any = None
        self._failed = False

    def _open(self) -> None:
        sd = self._sd
        with hushed():
            stream = sd.InputStream(device=self._index, channels=self.channels, samplerate=self.rate,
                                    dtype="float32", latency="low", callback=self._callback,
                                    finished_callback=self._finished)
            stream.start()
        self._stream = stream
        self.latency = float(stream.latency)
        self._failed = False

    def _callback(self, indata: np.ndarray, frames: int, times: Any, status: Any) -> None:
        deliver = self._deliver
        if deliver is None:
            return
        now = time.monotonic()
        adc, current = times.inputBufferAdcTime, times.currentTime
        # Not every host gives the buffer's ADC time; its latency then stands in.
        ago = current - adc if 0 < adc <= current else self.latency
        if status.input_overflow:
            self.overflows += 1
        deliver(now - ago, indata.copy())

    def _finished(self) -> None:
        self._failed = True

    def start(self, deliver: Deliver) -> None:
        self._deliver = deliver
        try:
            self._open()
        except Exception as error:  # sounddevice's PortAudioError and whatever the host raises
            raise ValueError(f"cannot open audio input {self.name!r}: {_reason(error)}") from None

    def alive(self) -> bool:
        stream = self._stream
        return stream is not None and not self._failed and bool(stream.active)

    def revive(self) -> bool:
        sd = self._sd
        self._drop_stream()
        # PortAudio learns of devices when it starts: it is started afresh to see one
        # plugged in again, through sounddevice's own (private) calls, as the module
        # offers no public one.
        try:
            with hushed():
                sd._terminate()
                sd._initialize()
            devices = [d for d in sd.query_devices() if d["max_input_channels"] > 0]
        except Exception:
            return False
        same = [d for d in devices if d["name"] == self.name]
        if not same:
            return False
        self._index = int(same[0]["index"])
        try:
            self._open()
        except Exception:
            self._drop_stream()
            return False
        return self.alive()

    def _drop_stream(self) -> None:
        stream, self._stream = self._stream, None
        if stream is not None:
            with contextlib.suppress(Exception), hushed():
                stream.abort()
                stream.close()

    def close(self) -> None:
        self._deliver = None
        self._drop_stream()


def open_input(source: str | None, settings: ListenSettings = ListenSettings()) -> Input:
    """The input ``source`` names, unstarted (see the package's docstring); ValueError
    with one line if there is none."""
    # PortAudio is started only when JACK does not serve: it would join the JACK
    # server as a client of its own.
    jack = load_jack()
    sd = None
    if jack is None:
        sd = load_sounddevice()
        if sd is None:
            raise ValueError("listening needs python3-jack-client (JACK) or python3-sounddevice (PortAudio)")
    wanted = None if source is None or not source.strip() else source.strip()
    jack_ports: list[str] = []
    client = JackInput.client(jack) if jack is not None else None
    if client is not None:
        ports = client.get_ports(is_audio=True, is_output=True)
        jack_ports = [port.name for port in ports]
        try:
            if wanted is None:
                physical = [port.name for port in ports if port.is_physical]
                chosen = physical[:settings.default_channels]
            else:
                chosen = pick(wanted, jack_ports, _client_of)
        except ValueError:
            client.close()
            raise
        if chosen:
            try:
                return JackInput(jack, client, chosen)
            except jack.JackError as error:
                client.close()
                raise ValueError(f"cannot listen to JACK port {chosen[0]!r}: {_reason(error)}") from None
        client.close()
    devices: list[dict[str, Any]] = []
    if sd is None:
        sd = load_sounddevice()
    if sd is not None:
        try:
            with hushed():
                devices = [dict(d) for d in sd.query_devices() if d["max_input_channels"] > 0]
        except Exception:
            devices = []
    if not devices and client is None:
        if wanted is not None:
            raise ValueError(f"no audio input {wanted!r}: no JACK server is running and "
                             "PortAudio finds no input device")
        raise ValueError("no audio input: no JACK server is running and PortAudio finds no input device")
    if wanted is None:
        index = sd.default.device[0] if sd is not None else -1
        device = next((d for d in devices if d["index"] == index), None)
        if device is None:
            raise ValueError("no default audio input: name a JACK port or an input device")
        return PortAudioInput(sd, device)
    names = [str(d["name"]) for d in devices]
    chosen = pick(wanted, names)
    if len(chosen) == 1:
        return PortAudioInput(sd, devices[names.index(chosen[0])])
    parts = []
    if client is not None:
        parts.append(f"JACK ports: {_listed(jack_ports) or 'none'}")
    if sd is not None:
        parts.append(f"devices: {_listed(names) or 'none'}")
    raise ValueError(f"no audio input {wanted!r} ({'; '.join(parts)})")
