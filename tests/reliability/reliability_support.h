// What the reliability tests share beyond the end-to-end support: bundles
// with the test peer, what the peer inherited, starting
// the helper with a chosen environment, and tallying reply lines by id.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "json/json.h"
#include "peer_bundle.h"
#include "process_files.h"
#include "system_support.h"

namespace kst::reliability {

// Whether this build, and so the helper built beside it, runs under
// AddressSanitizer, which keeps freed blocks in quarantine, pads every block
// and maps its own shadow: the memory of a program built with it says
// nothing of the program itself, so tests of memory bounds skip there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

// The failure answers of calls the application could not answer.
inline constexpr char closedAnswer[] = R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum was closed."}})";
inline constexpr char notRunningAnswer[] =
    R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum is not running. Ask the user to open it."}})";
inline constexpr char unknownAnswer[] =
    R"({"error":{"code":"OUTCOME_UNKNOWN","message":"Kestrum was closed before it answered. )"
    R"(Read the project again before you repeat this."}})";

// Writes `requests` to the helper from a second thread, so that the helper
// is never held up by a test that writes before it reads, and reads reply
// lines meanwhile until `replies` have come or none comes for
// `quietSeconds`. `afterReply`, when given, runs after each reply with the
// count so far (to pause reading, or to strike the application).
std::vector<std::string> pipeline(kit::ChildProcess& helper, const std::string& requests, std::size_t replies,
                                  double quietSeconds,
                                  const std::function<void(std::size_t)>& afterReply = {});

// A PeerBundle whose test peer plays `scenario`.
std::unique_ptr<e2e::PeerBundle> bundleWithPeer(const std::string& scenario);

using e2e::canMountPrivately;
using e2e::ChildSubreaper;
using e2e::Listener;
using kit::openDescriptorCount;

// What the test peer recorded of its start: "argv0", "session",
// "ignored" (signal mask in hex) and "fd<N>" for each open descriptor.
std::map<std::string, std::string> peerInheritance(const e2e::PeerBundle& bundle);

// Ends every process among the bundle's recorded starts that still runs
// `executable` (SIGTERM, then SIGKILL), for applications the helper started
// under another name than Contents/MacOS/Kestrum.
void endProcessesRunning(const e2e::PeerBundle& bundle, const std::string& executable);

// Starts `program` with exactly `environment` ("NAME=value" words) in the
// folder `workingFolder`, through a shell and /usr/bin/env, which exec it in
// place.
kit::ChildProcess startWithEnvironment(const std::string& program, const std::vector<std::string>& environment,
                                       const std::string& workingFolder);

// Creates `path` as an executable shell script with `body`.
bool writeScript(const std::string& path, const std::string& body);

// Reply lines counted by the dump text of their id.
class ReplyTally {
public:
    // Parses one reply line; false when it is not a JSON-RPC 2.0 reply.
    bool add(const std::string& line);

    int count(const std::string& idText) const;
    const Json& last(const std::string& idText) const;
    // Ids answered more than once.
    std::vector<std::string> duplicates() const;
    std::size_t distinctIds() const { return replies_.size(); }

private:
    std::map<std::string, std::vector<Json>> replies_;
};

// Fails the current test when `errors` (what the helper wrote on standard
// error) hold a sanitizer report.
void expectNoSanitizerReport(const std::string& errors);

}  // namespace kst::reliability
