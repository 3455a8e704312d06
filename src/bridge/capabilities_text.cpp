#include "bridge/bridge.h"

namespace kst {

// Only the request size is enforced by the program (its line limit); the
// other limits are the application's and are reported as they are.
const char capabilitiesText[] =
    "{\"apiVersion\":1,"
    "\"features\":[\"inspect\",\"propose\",\"build\",\"revert\",\"operate\",\"ai_audio\"],"
    "\"limits\":{\"requestBytes\":262144,\"operationsPerPlan\":64,"
    "\"meterRequestsPerSecond\":5,\"planSeconds\":60}}";

}  // namespace kst
