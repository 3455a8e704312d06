// TempBundle: a complete application bundle in a temporary folder, with the
// built kestrum-mcp (or another helper) in Contents/Helpers/ and a program of
// the caller's choice as the application, under a bundle identifier of its
// own so that tests can run in parallel. A bundle laid out with an
// application is signed as the platform's peer check expects
// (code_signing.h). Its socket lies in the real user's socket folder and its
// preferences in the real user's preference folder.
// The destructor ends every application process of the bundle it knows of
// (started by the caller or launched by the helper) and removes the socket,
// the preference file and the folder, also when a test failed halfway.
//
// An application that is the test peer keeps its files in
// Contents/Resources/, all named after the peer's name ("peer" unless the
// test gives another): NAME-scenario, NAME-log, NAME-starts, NAME.pid and
// NAME-inherited; the readers below take them apart.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kst::kit {

// Where the build put kestrum-mcp.
std::string builtHelperPath();

// One line of the peer's log: when it arrived (seconds on the monotonic
// clock) and what it was ("#accept", "#eof", "#closed" for connections).
struct PeerLogLine {
    double seconds = 0;
    std::string text;
};

class TempBundle {
public:
    struct Options {
        std::string identifier;  // empty: a fresh "test.kestrum.<pid>.<n>.<random>"
        std::optional<std::string> version = std::string("9.8.7");
        std::string helper = builtHelperPath();  // copied to Contents/Helpers/kestrum-mcp
        std::string application;                 // copied to Contents/MacOS/Kestrum; empty: none
    };

    explicit TempBundle(const Options& options);
    ~TempBundle();
    TempBundle(const TempBundle&) = delete;
    TempBundle& operator=(const TempBundle&) = delete;

    // False, with the reason, when the bundle could not be laid out.
    bool ready(std::string& whyNot) const;

    // Signs the bundle once a test placed or changed what lies in it (on macOS
    // the signature seals Info.plist and the application, and the helper
    // trusts only what satisfies it). False when that failed; ready() then
    // says why.
    bool sign();

    const std::string& root() const { return root_; }  // the temporary folder
    const std::string& bundlePath() const { return bundle_; }
    const std::string& identifier() const { return identifier_; }
    std::string helperPath() const { return bundle_ + "/Contents/Helpers/kestrum-mcp"; }
    std::string appPath() const { return bundle_ + "/Contents/MacOS/Kestrum"; }
    std::string resourcesPath() const { return bundle_ + "/Contents/Resources"; }
    std::string socketPath() const;
    std::string preferencePath() const;

    // The peer's scenario words, read when it starts.
    void setScenario(const std::string& words) const;

    // Sets the bundle's preferences where the helper reads them
    // (preference_store.h); an absent value leaves its key out.
    void setPreferences(std::optional<bool> enabled, std::optional<bool> launch) const;

    // Starts the bundle's application (the peer) as a child of the caller
    // and waits until it listens. False when it does not within five seconds.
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
    std::string error_;
    pid_t peerPid_ = -1;
};

// Writes an Info.plist (XML) for `bundlePath` with the given values; an
// absent one is left out.
bool writeInfoPlist(const std::string& bundlePath, const std::optional<std::string>& identifier,
                    const std::optional<std::string>& version, const std::string& executable = "Kestrum");

// Copies a file and makes it executable.
bool copyExecutable(const std::string& from, const std::string& to);

// Ends `pid`: SIGTERM, then SIGKILL when it has not gone within 3 s.
void endProcess(pid_t pid);

}  // namespace kst::kit
