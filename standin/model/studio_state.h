// Everything the stand-in application remembers while it runs: the project,
// the plans worked out for assistants, the committed transactions, the
// requests already carried out, the user's consents, and the clients that
// are paired. One object, owned by the Studio; the tools read and change it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/json.h"
#include "model/device_types.h"
#include "model/project.h"

namespace kst::standin {

// Who called: the MCP client's identity as the helper passed it on. Plans,
// transactions and requests belong to the client name that made them.
struct Client {
    std::string name;
    std::string version;
};

// The questions the real application would put to the user on screen.
enum class Consent { Pairing, ApplyPlan, ControlRange };

// Answers one question: true when the user agrees. `detail` is what the
// user would be shown.
using AskUser = std::function<bool(Consent consent, const std::string& detail)>;

struct Plan {
    std::string id;  // "plan-1", ...
    std::string owner;
    double baseRevision = 0;
    double createdAt = 0;  // seconds on the monotonic clock
    std::vector<Edit> edits;
    Json summary;  // Array of strings
    Json changes;  // Array of objects
    Json impacts;  // Object
    std::string digest;
    std::string transactionId;  // set once applied
};

struct Transaction {
    std::string id;  // "txn-1", ...
    std::string owner;
    std::string planId;
    double revision = 0;      // the revision it produced
    std::vector<Edit> edits;  // as applied, with the values they replaced
};

// A requestId already used by a client, with what became of it.
struct RequestRecord {
    std::string owner;
    std::string requestId;
    std::string tool;     // "apply_patch" or "set_control"
    std::string planId;   // apply_patch only
    std::string subject;  // set_control: node, parameter and value it asked for
    std::string state;    // "applied" or "declined"
    Json receipt;         // the original answer, when applied
};

// What the user agreed to for one monitor level of one client.
struct ControlGrant {
    std::string owner;
    std::string device;
    std::string parameter;
    double agreedDb = 0;   // the level the user agreed to
    double ceilingDb = 0;  // at most 3 dB above it, never above the parameter's maximum
    double until = 0;      // the consent's end, seconds on the monotonic clock
};

struct StudioState {
    StudioState(std::string appVersion, AskUser askUser);
    StudioState(const StudioState&) = delete;
    StudioState& operator=(const StudioState&) = delete;

    DeviceCatalogue catalogue;  // first: the project points into it
    Project project;
    std::string appVersion;
    AskUser askUser;

    std::vector<Plan> plans;
    std::vector<Transaction> transactions;
    std::vector<RequestRecord> requests;
    std::vector<ControlGrant> grants;
    std::set<std::string> pairedClients;
    std::map<std::string, std::deque<double>> meterCalls;  // per client: times of recent calls
    int nextPlanNumber = 1;
    int nextTransactionNumber = 1;

    Plan* findPlan(const std::string& planId, const std::string& owner);
    Transaction* findTransaction(const std::string& transactionId, const std::string& owner);
    RequestRecord* findRequest(const std::string& requestId, const std::string& owner);
};

// How long a plan may wait for apply_patch, in seconds.
constexpr double planLifetimeSeconds = 60;
// How long the user's consent to a monitor range lasts, in seconds.
constexpr double controlConsentSeconds = 600;
// How far above the agreed level set_control may go, in dB, over all steps.
constexpr double controlHeadroomDb = 3;
constexpr int meterRequestsPerSecond = 5;

}  // namespace kst::standin
