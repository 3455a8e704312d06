// TempBundle: a complete application bundle in a temporary folder, with the
// built kestrum-mcp in Contents/Helpers/ and the test peer as the
// application, under a bundle identifier of its own so that tests can run in
// parallel. Its socket lies in the real user's socket folder (created with
// mode 0700 only when missing, never changed) and its preferences in the
// real user's preference folder. The destructor ends every application
// process of the bundle (started by the test or launched by the helper) and
// removes the socket, the preference file and the folder, also when a test
// failed halfway.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kst::e2e {

// Where the build put the programs under test.
std::string builtHelperPath();
std::string builtPeerPath();

// The real user's home folder and socket folder.
std::string homeFolder();
std::string socketFolder();

// True when the socket folder exists (or could be created) as the helper
// demands: a directory of this user, closed to group and others. Otherwise
// false with a reason, and the tests that need a peer skip.
bool ensureSocketFolder(std::string& whyNot);

// One line of the peer's log: when it arrived (seconds on the monotonic
// clock) and what it was ("#accept", "#eof", "#closed" for connections).
struct PeerLogLine {
    double seconds = 0;
    std::string text;
};

class TempBundle {
public:
    struct Options {
        std::string identifier;  // empty: a fresh "test.kestrum.<pid>.<n>"
        std::optional<std::string> version = std::string("9.8.7");
        bool installPeer = true;  // put the test peer in as the application
    };

    TempBundle();
    explicit TempBundle(const Options& options);
    ~TempBundle();
    TempBundle(const TempBundle&) = delete;
    TempBundle& operator=(const TempBundle&) = delete;

    const std::string& root() const { return root_; }  // the temporary folder
    const std::string& bundlePath() const { return bundle_; }
    const std::string& identifier() const { return identifier_; }
    std::string helperPath() const { return bundle_ + "/Contents/Helpers/kestrum-mcp"; }
    std::string appPath() const { return bundle_ + "/Contents/MacOS/Kestrum"; }
    std::string resourcesPath() const { return bundle_ + "/Contents/Resources"; }
    std::string socketPath() const { return socketFolder() + "/" + identifier_; }
    std::string preferencePath() const;

    // The peer's scenario words, read when it starts.
    void setScenario(const std::string& words) const;

    // Writes the preference file; an absent value leaves its key out.
    void setPreferences(std::optional<bool> enabled, std::optional<bool> launch) const;

    // Starts the bundle's application (the peer) as a child of the test and
    // waits until it listens. False when it does not within five seconds.
    bool startPeer();
    // Ends the peer started by startPeer (SIGTERM, then SIGKILL).
    void stopPeer();
    pid_t peerPid() const { return peerPid_; }

    // The process id the peer wrote once it listened (a launched one too);
    // -1 when there is none.
    pid_t listeningPeerPid(const std::string& name = "peer") const;
    // Process ids of every start of the application, in order.
    std::vector<pid_t> peerStarts(const std::string& name = "peer") const;
    std::vector<PeerLogLine> peerLog(const std::string& name = "peer") const;
    // Only the texts of the log lines.
    std::vector<std::string> peerLines(const std::string& name = "peer") const;
    // Waits until the log holds a line equal to `text`.
    bool waitForPeerLine(const std::string& text, double timeoutSeconds,
                         const std::string& name = "peer") const;

    // Ends every process that runs the bundle's application file.
    void endApplicationProcesses() const;

private:
    std::string root_;
    std::string bundle_;
    std::string identifier_;
    pid_t peerPid_ = -1;
};

// Writes an Info.plist (XML) for `bundlePath` with the given values; an
// absent one is left out.
void writeInfoPlist(const std::string& bundlePath, const std::optional<std::string>& identifier,
                    const std::optional<std::string>& version, const std::string& executable = "Kestrum");

// Copies a file and makes it executable.
bool copyExecutable(const std::string& from, const std::string& to);

}  // namespace kst::e2e
