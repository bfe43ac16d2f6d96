// A JACK client of our own that captures the audio of some output ports into
// a ring, for a consumer thread to read at its own pace.
//
// JACK's process thread copies each period of every input port, interleaved,
// into a ring allocated up front, and notes the period's stamp (its first
// frame's index and the cycle's start on JACK's clock, with the capture
// latency then) in a second ring. It takes no lock, allocates nothing, and
// never calls into Python; when either ring is full it drops the period and
// counts an overflow.
//
// Frame indices count the frames put into the ring, from 0: frames dropped
// are not counted, so index i is always the i-th frame read. A moment is a
// CLOCK_MONOTONIC time in seconds (what time.monotonic() returns) at which a
// frame sounded at its source: its cycle's start less the capture latency JACK
// reports for the ports (the largest of them), plus its place in the period.
//
// read(), connected(), reconnect() and close() may be called from any threads
// (one at a time: they share a lock that JACK's threads never take); the
// counters may be read at any time, also after close().
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kinetra_capture {

struct Shared;  // what JACK's threads touch (jack_capture.cpp)
struct Guard;   // their way in (jack_capture.cpp)

class JackCapture {
public:
    // Opens a client named client_name (JACK makes it unique) of the running
    // server (never starting one), registers an input port per source
    // (in_1, in_2, ...), activates it and connects each source to its port;
    // the ring holds `seconds` of audio. Throws std::invalid_argument for a
    // bad argument or a source that is not an audio output port, and
    // std::runtime_error when libjack cannot be loaded or no server runs.
    JackCapture(const std::string& client_name, const std::vector<std::string>& sources, double seconds);
    ~JackCapture();
    JackCapture(const JackCapture&) = delete;
    JackCapture& operator=(const JackCapture&) = delete;

    struct Run {
        std::size_t frames;  // frames copied
        std::uint64_t first;  // the index of the first of them
        double moment;        // the moment it sounded; NaN when no frame was copied
    };

    // Copies up to `frames` frames that are ready into `out` (frames x
    // channels values, interleaved) and returns which they are. The frames of
    // one read are continuous in time: a read stops before a period that does
    // not follow the one before it (one dropped or a cycle skipped between),
    // so frame k of the run sounded at moment + k / rate. Throws
    // std::invalid_argument once closed.
    Run read(float* out, std::size_t frames);

    double rate() const noexcept { return rate_; }
    std::size_t channels() const noexcept { return sources_.size(); }
    std::size_t capacity() const noexcept;  // frames the ring holds
    const std::vector<std::string>& sources() const noexcept { return sources_; }
    std::string name() const;  // the client's name on the server

    std::uint64_t overflows() const noexcept;      // periods dropped: the ring was full
    std::uint64_t xruns() const noexcept;          // xruns the server told of
    bool server_down() const noexcept;             // the server has shut this client down
    std::uint32_t latency_frames() const noexcept; // capture latency of the ports, at most

    // Whether each port has a connection now (all false once the server is down).
    std::vector<bool> connected();
    // Connects each port without a connection to its source, if that is there
    // again; then connected().
    std::vector<bool> reconnect();
    // Stops capturing and lets go of the client: deactivates and closes it
    // while the server runs, else only drops it (libjack is not called on a
    // client whose server has gone). What is in the ring can no longer be
    // read. Idempotent.
    void close();
    bool closed() const;

private:
    void refresh_latency();
    double moment_of(std::uint64_t cycle_usecs, std::uint32_t latency, std::size_t offset) const;

    std::vector<std::string> sources_;
    double rate_ = 0;
    Shared* shared_ = nullptr;  // owned; lives until the destructor
    Guard* guard_ = nullptr;    // owned, or left to JACK when its client is only dropped
    mutable std::mutex mutex_;  // read, connected, reconnect, close: never taken by JACK's threads
    bool closed_ = false;
    double clock_offset_us_ = 0;  // JACK's clock less CLOCK_MONOTONIC, when last found
    // The consumer's place: the period being read and its frames left.
    std::uint64_t period_usecs_ = 0;
    std::uint32_t period_latency_ = 0;
    std::uint32_t period_frames_ = 0;
    std::uint32_t period_left_ = 0;
    std::uint64_t next_index_ = 0;
};

}  // namespace kinetra_capture
