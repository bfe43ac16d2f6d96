// The part of JACK's public C API that the capture uses, declared here and
// loaded from libjack.so.0 at run time, so that building needs no JACK headers
// and a machine without JACK still loads the module (a capture then says
// libjack is missing). The types and constants are those of JACK's
// jack/types.h, the functions those of jack/jack.h, which both JACK1 and
// JACK2 implement with the same ABI.
#pragma once

#include <cstdint>

namespace kinetra_capture::jack {

using nframes_t = std::uint32_t;
using usecs_t = std::uint64_t;  // microseconds on JACK's clock (jack_time_t)

struct client_t;  // jack_client_t: opaque
struct port_t;    // jack_port_t: opaque

// jack_options_t
inline constexpr int NoStartServer = 0x01;

// jack_status_t bits
inline constexpr int Failure = 0x01;
inline constexpr int ServerFailed = 0x10;
inline constexpr int VersionError = 0x400;

// JackPortFlags
inline constexpr unsigned long PortIsInput = 0x1;
inline constexpr unsigned long PortIsOutput = 0x2;

inline constexpr const char* DEFAULT_AUDIO_TYPE = "32 bit float mono audio";

// jack_latency_callback_mode_t
enum latency_mode_t : int { CaptureLatency = 0, PlaybackLatency = 1 };

struct latency_range_t {
    nframes_t min;
    nframes_t max;
};

using ProcessCallback = int (*)(nframes_t frames, void* arg);
using XRunCallback = int (*)(void* arg);
using InfoShutdownCallback = void (*)(int status, const char* reason, void* arg);
using LatencyCallback = void (*)(latency_mode_t mode, void* arg);

// The functions, found in libjack.so.0.
struct Api {
    client_t* (*client_open)(const char* name, int options, int* status, ...);
    int (*client_close)(client_t*);
    int (*activate)(client_t*);
    int (*deactivate)(client_t*);
    nframes_t (*get_sample_rate)(client_t*);
    int (*set_process_callback)(client_t*, ProcessCallback, void*);
    int (*set_xrun_callback)(client_t*, XRunCallback, void*);
    int (*set_latency_callback)(client_t*, LatencyCallback, void*);
    void (*on_info_shutdown)(client_t*, InfoShutdownCallback, void*);
    port_t* (*port_register)(client_t*, const char* name, const char* type, unsigned long flags,
                             unsigned long buffer_size);
    void* (*port_get_buffer)(port_t*, nframes_t);
    const char* (*port_name)(const port_t*);
    const char* (*port_type)(const port_t*);
    int (*port_flags)(const port_t*);
    port_t* (*port_by_name)(client_t*, const char* name);
    int (*port_connected)(const port_t*);
    int (*connect)(client_t*, const char* source, const char* destination);
    void (*port_get_latency_range)(port_t*, latency_mode_t, latency_range_t*);
    int (*get_cycle_times)(const client_t*, nframes_t* current_frames, usecs_t* current_usecs,
                           usecs_t* next_usecs, float* period_usecs);
    nframes_t (*frames_since_cycle_start)(const client_t*);
    nframes_t (*last_frame_time)(const client_t*);
    usecs_t (*get_time)();
};

// libjack's functions, loaded on the first call (and kept: the library is
// never unloaded). Throws std::runtime_error with one line when libjack.so.0
// or one of the functions cannot be had; a later call tries again.
const Api& api();

}  // namespace kinetra_capture::jack
