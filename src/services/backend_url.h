#pragma once

#include <QString>

// The two built-in backends and the rules that derive an HTTP base from the stored WebSocket URL.
// Each user keeps its own rule: the text rule (backendHttpBase) for the model downloader, the
// version check and the reachability probe; the parsing rule (httpBaseFromWsUrl) for accounts and
// question banks.

enum class ConnectionMode { server, debug };

namespace backendurl {

// "wss://<hosted host>/ws"
QString hostedEndpointUrl();
// "ws://<direct address>:28882/ws"
QString directEndpointUrl();
// The endpoint URL stored for a mode.
QString endpointUrl(ConnectionMode mode);
// The mode a stored "ws_url" stands for: debug only for the direct URL (after trimming).
ConnectionMode modeFromStoredUrl(const QString &storedUrl);

} // namespace backendurl

// Text surgery: wss:// → https://, ws:// → http://, the path dropped; anything else is cut at
// its first "/". Host and port pass through exactly as written. Never fails.
QString backendHttpBase(const QString &wsUrl);

// RFC 3986 parsing: "https" for wss, "http" for every other scheme; host lower-cased,
// an IPv6 address in its brackets; the port only when stated. Throws std::invalid_argument on text that is not a URI reference.
QString httpBaseFromWsUrl(const QString &wsUrl);
