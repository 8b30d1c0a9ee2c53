/*
 * Asks the sound server for the name of its default source through libpulse, which is loaded with
 * dlopen on the first call. A private main loop and context are created, and the loop is turned by
 * hand until the context is ready or fails. A server-info request is then sent, its callback
 * copies the default source name, and everything is released before returning. All waiting shares
 * one deadline of timeoutMs, measured from the start of the call. A missing library or symbol, a
 * failed connection, a timeout and an absent name all give an empty result.
 */
#include "platform/pulse_default_source.h"

#include <QElapsedTimer>

#include <dlfcn.h>

#include <cstdint>
#include <type_traits>

namespace {

// The few libpulse declarations needed (pulse/context.h, pulse/introspect.h, pulse/mainloop.h);
// these parts of its C interface have been stable since PulseAudio 0.9.
struct PaSampleSpec
{
    int format;
    std::uint32_t rate;
    std::uint8_t channels;
};

// Only the start of the library's struct is declared. The fields up to defaultSourceName must keep
// libpulse's order and types, because the callback reads the library's own struct through this
// one.
struct PaServerInfo
{
    const char *userName;
    const char *hostName;
    const char *serverVersion;
    const char *serverName;
    PaSampleSpec sampleSpec;
    const char *defaultSinkName;
    const char *defaultSourceName;
    // cookie and channel map follow; not read
};

// Values of libpulse's context-state, operation-state and connect-flag enums, compared with what
// the library returns.
constexpr int kContextReady = 4;
constexpr int kContextFailed = 5;
constexpr int kContextTerminated = 6;
constexpr int kOperationRunning = 0;
constexpr unsigned kContextNoAutospawn = 0x0001;

using ServerInfoCallback = void (*)(void *context, const PaServerInfo *info, void *userdata);

// Entry points resolved by load; each stays null until its symbol is found.
struct PulseLibrary
{
    void *(*mainloopNew)() = nullptr;
    void *(*mainloopGetApi)(void *) = nullptr;
    int (*mainloopPrepare)(void *, int) = nullptr;
    int (*mainloopPoll)(void *) = nullptr;
    int (*mainloopDispatch)(void *) = nullptr;
    void (*mainloopFree)(void *) = nullptr;
    void *(*contextNew)(void *, const char *) = nullptr;
    int (*contextConnect)(void *, const char *, unsigned, const void *) = nullptr;
    int (*contextGetState)(void *) = nullptr;
    void *(*contextGetServerInfo)(void *, ServerInfoCallback, void *) = nullptr;
    void (*contextDisconnect)(void *) = nullptr;
    void (*contextUnref)(void *) = nullptr;
    int (*operationGetState)(void *) = nullptr;
    void (*operationUnref)(void *) = nullptr;

    bool load()
    {
        void *lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
        // Casts the dlsym result to the type of the field it fills. The && chain below stops at
        // the first missing symbol, and load then reports failure.
        const auto get = [lib](auto &fn, const char *symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, symbol));
            return fn != nullptr;
        };
        // The library stays loaded: Qt Multimedia uses it for the whole run anyway.
        return get(mainloopNew, "pa_mainloop_new") && get(mainloopGetApi, "pa_mainloop_get_api")
            && get(mainloopPrepare, "pa_mainloop_prepare") && get(mainloopPoll, "pa_mainloop_poll")
            && get(mainloopDispatch, "pa_mainloop_dispatch") && get(mainloopFree, "pa_mainloop_free")
            && get(contextNew, "pa_context_new") && get(contextConnect, "pa_context_connect")
            && get(contextGetState, "pa_context_get_state")
            && get(contextGetServerInfo, "pa_context_get_server_info")
            && get(contextDisconnect, "pa_context_disconnect") && get(contextUnref, "pa_context_unref")
            && get(operationGetState, "pa_operation_get_state") && get(operationUnref, "pa_operation_unref");
    }
};

} // namespace

QByteArray PulseDefaultSource::name(int timeoutMs)
{
    // Loaded and resolved once per process; later calls reuse the outcome, a failure included,
    // without retrying.
    static PulseLibrary pa;
    static const bool loaded = pa.load();
    if (!loaded)
        return {};

    QElapsedTimer clock;
    clock.start();
    void *loop = pa.mainloopNew();
    if (!loop)
        return {};
    // The context may be null; connecting is then skipped and only the loop is freed.
    void *context = pa.contextNew(pa.mainloopGetApi(loop), "Quillo");
    QByteArray source;
    // One turn of the loop, waiting no longer than what is left of the limit.
    const auto turn = [&] {
        // The time left is passed in microseconds: with timeoutMs 1000 and 300 ms elapsed, prepare
        // waits at most 700000. A spent budget or a loop error ends every wait below.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || pa.mainloopPrepare(loop, int(left * 1000)) < 0 || pa.mainloopPoll(loop) < 0)
            return false;
        return pa.mainloopDispatch(loop) >= 0;
    };
    // A null server means the default server. The no-autospawn flag keeps the connect from
    // starting a server when none is running.
    if (context && pa.contextConnect(context, nullptr, kContextNoAutospawn, nullptr) >= 0) {
        int state = pa.contextGetState(context);
        // Turns the loop until the context reaches a final state or the deadline passes.
        while (state != kContextReady && state != kContextFailed && state != kContextTerminated && turn())
            state = pa.contextGetState(context);
        if (state == kContextReady) {
            // A captureless lambda converts to a C function pointer. It runs inside dispatch
            // during turn() and writes through userdata into source.
            const ServerInfoCallback onInfo = [](void *, const PaServerInfo *info, void *userdata) {
                if (info && info->defaultSourceName)
                    *static_cast<QByteArray *>(userdata) = QByteArray(info->defaultSourceName);
            };
            if (void *operation = pa.contextGetServerInfo(context, onInfo, &source)) {
                // Waits until the operation leaves the running state or time runs out; it is
                // released either way.
                while (pa.operationGetState(operation) == kOperationRunning && turn()) {
                }
                pa.operationUnref(operation);
            }
        }
        // Disconnect follows only a successful connect, while the unref below follows any created
        // context.
        pa.contextDisconnect(context);
    }
    if (context)
        pa.contextUnref(context);
    // The loop is freed last, after the context that uses its API.
    pa.mainloopFree(loop);
    return source;
}
