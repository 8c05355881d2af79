// What the devstack's HTTP front accepts. No client of the devstack comes near these; they keep a
// broken or hostile one from taking the memory, the open files or the connections of the rest.
#pragma once

#include <QtGlobal>

namespace velnor::devstack {

struct HttpLimits {
    qsizetype maxRequestLine = 8 * 1024;     // longer request lines (URLs) get 414
    qsizetype maxHead = 32 * 1024;           // request line and headers together; beyond: 431
    int maxHeaderCount = 100;                // 431 beyond
    qint64 maxBody = 1024 * 1024;            // for routes that name no limit of their own; beyond: 413
    int idleTimeoutMs = 60'000;              // a connection with no request under way is closed then;
                                             // also the time a whole request (head and body) may take
    int headTimeoutMs = 10'000;              // the request line and headers, from their first byte
    qint64 maxUnsent = 1024 * 1024;          // replies a peer has not read yet; no further request is
                                             // read beyond it, and a WebSocket peer is disconnected
    int listenBacklog = 1024;                // the kernel caps it at net.core.somaxconn
    qint64 maxWebSocketFrame = 256 * 1024;   // a frame of speech is a few kilobytes
    qint64 maxWebSocketMessage = 256 * 1024; // 8 seconds of 16 kHz 16-bit audio
};

} // namespace velnor::devstack
