// ImpostorListener: a process other than the application that listens at a
// socket path, forked from the test so that it can be what no program of the
// bundle can be: a listener of another user, or one whose creator has ended.
// It accepts connections and reports how many bytes it heard on each.
#pragma once

#include <sys/types.h>

#include <string>

#include "listening_socket.h"

namespace kst::reliability {

class ImpostorListener {
public:
    enum class Kind {
        AnotherUser,   // listens as user 65534 (needs root)
        CreatorEnded,  // the process that called listen() has ended
    };

    ImpostorListener(const std::string& path, Kind kind);
    // Ends the serving process and removes the socket file.
    ~ImpostorListener();
    ImpostorListener(const ImpostorListener&) = delete;
    ImpostorListener& operator=(const ImpostorListener&) = delete;

    bool listening() const { return server_ > 0; }
    // The bytes heard on the next connection that ended, or -1 when none
    // ended within `timeoutSeconds`.
    long bytesHeardOnNextConnection(double timeoutSeconds);

private:
    kit::ListeningSocket socket_;  // removes the socket file at the end
    pid_t server_ = -1;
    int reports_ = -1;
};

}  // namespace kst::reliability
