#include "model/studio_state.h"

namespace kst::standin {

StudioState::StudioState(std::string appVersion_, AskUser askUser_)
    : catalogue(), project(catalogue), appVersion(std::move(appVersion_)), askUser(std::move(askUser_)) {}

Plan* StudioState::findPlan(const std::string& planId, const std::string& owner) {
    for (Plan& p : plans) {
        if (p.id == planId && p.owner == owner) return &p;
    }
    return nullptr;
}

Transaction* StudioState::findTransaction(const std::string& transactionId, const std::string& owner) {
    for (Transaction& t : transactions) {
        if (t.id == transactionId && t.owner == owner) return &t;
    }
    return nullptr;
}

RequestRecord* StudioState::findRequest(const std::string& requestId, const std::string& owner) {
    for (RequestRecord& r : requests) {
        if (r.requestId == requestId && r.owner == owner) return &r;
    }
    return nullptr;
}

}  // namespace kst::standin
