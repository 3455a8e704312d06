// Tools that read the project: capabilities, status, device lists, the graph,
// device schemas and presets. None of them changes anything.
#include <algorithm>
#include <cctype>

#include "model/signal_flow.h"
#include "tools/cursor.h"
#include "tools/describe.h"
#include "tools/tools.h"

namespace kst::standin {

namespace {

// Both the features of getCapabilities and the scopes of getStatus come from this list, in this
// order, so a name added here shows up in both.
const char* const featureNames[] = {"inspect", "propose", "build", "revert", "operate", "ai_audio"};

Json featureList() {
    Json features(Json::Array);
    for (const char* f : featureNames) features.push(Json(f));
    return features;
}

std::string lowercase(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which plain char can give for bytes above 127. The work goes byte by byte, so letters of
    // several bytes are not folded in the default locale.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool nameMatches(const std::string& name, const std::string& loweredQuery) {
    // The query must already be in lower case; only the name is converted here. The match may lie
    // anywhere in the name, so "verb" finds "Reverb", and an empty query finds everything.
    return loweredQuery.empty() || lowercase(name).find(loweredQuery) != std::string::npos;
}

// Reads cursor and limit and selects the page, or gives the refusal.
bool pageFromArguments(Arguments& args, std::size_t total, double maxLimit, double defaultLimit,
                       const std::string& context, Page& page, ToolAnswer& refusal) {
    std::string cursor = args.text("cursor");
    // The callers set the upper limit and the default for their own listing. A limit outside 1 to
    // maxLimit is an argument error, caught by the ok check below together with a bad cursor
    // argument.
    double limit = args.integerIn("limit", 1, maxLimit, defaultLimit);
    if (!args.ok()) {
        refusal = args.error();
        return false;
    }
    // The context names the listing and its filters. A client has to repeat the same filters with
    // each cursor, or the cursor is refused instead of giving a page from another list.
    if (!selectPage(total, cursor, static_cast<std::size_t>(limit), context, page)) {
        refusal = failure("INVALID_CURSOR",
                          "This cursor does not belong to this listing; start again without one.");
        return false;
    }
    return true;
}

// The device type a schema or preset question is about: named by `template`,
// by `node` (a placed device), or by both when they agree.
bool resolveTemplate(const StudioState& state, Arguments& args, const DeviceType*& type,
                     const Device*& node, ToolAnswer& refusal) {
    std::string templateId = args.text("template");
    std::string nodeId = args.text("node");
    if (!args.ok()) {
        refusal = args.error();
        return false;
    }
    // Both results are cleared first, since the checks below use a null type to tell that no node
    // was given. After success type is set, while node stays null if only a template was named.
    type = nullptr;
    node = nullptr;
    if (!args.has("node") && !args.has("template")) {
        refusal = failure("INVALID_ARGUMENT", "Give a template or a node.");
        return false;
    }
    // The node is resolved first, so that a template given with it can be checked against the type
    // of the placed device.
    if (args.has("node")) {
        node = state.project.findDevice(nodeId);
        if (node == nullptr) {
            refusal = failure("UNKNOWN_DEVICE", "There is no device " + nodeId + " on the canvas.");
            return false;
        }
        type = node->type;
    }
    if (args.has("template")) {
        const DeviceType* named = state.catalogue.find(templateId);
        if (named == nullptr) {
            refusal = failure("UNKNOWN_TEMPLATE", "There is no device type " + templateId + ".");
            return false;
        }
        // The types are compared by address, which relies on placed devices pointing at the
        // catalogue's own entries and not at copies.
        if (type != nullptr && type != named) {
            refusal = failure("INVALID_ARGUMENT",
                              nodeId + " is a " + type->id + ", not a " + templateId + ".");
            return false;
        }
        type = named;
    }
    return true;
}

bool routeTouches(const Route& r, const std::vector<std::string>& nodes) {
    auto has = [&](const std::string& id) {
        return std::find(nodes.begin(), nodes.end(), id) != nodes.end();
    };
    // A route counts if it starts, ends or merely passes through one of the devices, so a device
    // in the middle of a chain still shows the routes it carries.
    if (has(r.from.device) || has(r.to.device)) return true;
    return std::any_of(r.through.begin(), r.through.end(), has);
}

}  // namespace

ToolAnswer getCapabilities(StudioState& state, const ToolCall&) {
    // These limits are what a client plans its calls by. 262144 bytes are 256 KiB. The meter rate
    // and the plan lifetime come from shared constants, while the 64 operations repeat the number
    // proposePatch checks.
    Json limits(Json::Object);
    limits.set("requestBytes", Json(262144.0));
    limits.set("operationsPerPlan", Json(64.0));
    limits.set("meterRequestsPerSecond", Json(static_cast<double>(meterRequestsPerSecond)));
    limits.set("planSeconds", Json(planLifetimeSeconds));
    Json a(Json::Object);
    a.set("apiVersion", Json(1.0));
    a.set("app", Json("available"));
    a.set("appVersion", Json(state.appVersion));
    a.set("endpointRevision", Json(state.project.endpointRevision));
    a.set("features", featureList());
    a.set("limits", std::move(limits));
    return success(std::move(a), "Kestrum " + state.appVersion + " is running (API 1).");
}

// Takes no arguments and checks no project, so a client can start here. The revision it returns is
// the one proposePatch compares with baseRevision.
ToolAnswer getStatus(StudioState& state, const ToolCall&) {
    const Project& p = state.project;
    Json engine(Json::Object);
    engine.set("state", Json("running"));
    engine.set("sampleRate", Json(p.sampleRate));
    engine.set("bufferFrames", Json(p.bufferFrames));
    Json a(Json::Object);
    a.set("projectId", Json(p.id));
    a.set("revision", Json(p.revision));
    a.set("graphRevision", Json(p.graphRevision));
    a.set("controlRevision", Json(p.controlRevision));
    a.set("deviceGeneration", Json(p.deviceGeneration));
    a.set("scopes", featureList());
    a.set("engine", std::move(engine));
    a.set("recording", Json(p.recording));
    a.set("onAir", Json(p.onAir));
    return success(std::move(a), "Project " + p.id + " at revision " + numberText(p.revision) +
                                     "; the engine runs at " + numberText(p.sampleRate) + " Hz.");
}

ToolAnswer listDevices(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    std::string scope = args.text("scope", "placed");
    // Lowered once here, for nameMatches and for the cursor context alike, so "Verb" and "verb"
    // are the same listing and can share a cursor.
    std::string query = lowercase(args.text("query"));
    if (!args.ok()) return args.error();
    if (scope != "placed" && scope != "catalog") {
        return failure("INVALID_ARGUMENT", "arguments.scope must be \"placed\" or \"catalog\"");
    }
    // All matches are collected before the page is cut, because both the page selection and the
    // total in the answer need the full count.
    std::vector<Json> found;
    if (scope == "placed") {
        for (const Device& d : state.project.devices) {
            if (nameMatches(d.name, query)) found.push_back(placedDeviceJson(d));
        }
    } else {
        for (const DeviceType& t : state.catalogue.types()) {
            // Types that can't be added are left out of the catalogue listing, whatever the query.
            if (t.addable && nameMatches(t.name, query)) found.push_back(deviceTypeJson(t));
        }
    }
    Page page;
    ToolAnswer refusal;
    if (!pageFromArguments(args, found.size(), 100, 50, "list_devices|" + scope + "|" + query, page,
                           refusal)) {
        return refusal;
    }
    Json devices(Json::Array);
    // The entries are moved out of found, but the vector keeps its length, so found.size() below
    // still gives the full number of matches.
    for (std::size_t i = page.begin; i < page.end; ++i) devices.push(std::move(found[i]));
    Json a(Json::Object);
    a.set("devices", std::move(devices));
    // The cursor is set only when there is one, so a client knows by its absence that the listing
    // has ended.
    if (!page.nextCursor.empty()) a.set("nextCursor", Json(page.nextCursor));
    a.set("total", Json(static_cast<double>(found.size())));
    std::string what = scope == "placed" ? " on the canvas" : " in the catalogue";
    return success(std::move(a), std::to_string(page.end - page.begin) + " of " +
                                     std::to_string(found.size()) + " devices" + what + ".");
}

// The paging goes by device, and the cables and routes are chosen to fit the devices on the page.
// A cable between devices on two pages is therefore given with both, and a client that joins pages
// must expect duplicates.
ToolAnswer getGraph(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, false, refusal)) return refusal;
    const Json& wanted = args.array("nodes");
    if (!args.ok()) return args.error();
    const Project& p = state.project;

    std::vector<const Device*> selected;
    std::string context = "get_graph|";
    // Without nodes the whole canvas is selected, but an array that is present and empty selects
    // no device at all.
    if (wanted.kind() == Json::Array) {
        for (const Json& id : wanted.itemsOrEmpty()) {
            // An entry that is not a string is treated like an unknown device, and one bad entry
            // refuses the whole call.
            const Device* d = id.kind() == Json::String ? p.findDevice(std::string(id.textOrEmpty())) : nullptr;
            if (d == nullptr) {
                return failure("UNKNOWN_DEVICE", "There is no device " + std::string(id.textOrEmpty()) + " on the canvas.");
            }
            // A device named twice is listed once, but the context keeps the ids as they were
            // sent. For a, a, b two devices are selected under "get_graph|a,a,b,", so the next
            // page must be asked for with the same list in the same order.
            if (std::find(selected.begin(), selected.end(), d) == selected.end()) selected.push_back(d);
            context += std::string(id.textOrEmpty()) + ",";
        }
    } else {
        for (const Device& d : p.devices) selected.push_back(&d);
    }
    Page page;
    if (!pageFromArguments(args, selected.size(), 100, 50, context, page, refusal)) return refusal;

    std::vector<std::string> pageIds;
    Json nodes(Json::Array);
    for (std::size_t i = page.begin; i < page.end; ++i) {
        nodes.push(nodeJson(*selected[i]));
        pageIds.push_back(selected[i]->id);
    }
    Json cables(Json::Array);
    for (const Cable& c : p.cables) {
        // One end on the page is enough, so a cable may name a device that is not among the nodes
        // of this answer.
        bool touches = std::find(pageIds.begin(), pageIds.end(), c.from.device) != pageIds.end() ||
                       std::find(pageIds.begin(), pageIds.end(), c.to.device) != pageIds.end();
        if (touches) cables.push(cableJson(c));
    }
    Json routes(Json::Array);
    // Routes are computed over the whole project and filtered afterwards. Working them out from
    // the page alone would cut those that run through devices on other pages.
    for (const Route& r : computeRoutes(p)) {
        if (routeTouches(r, pageIds)) routes.push(routeJson(r));
    }
    // The text is put together before the three arrays are moved into the answer, because it still
    // needs their sizes.
    std::string text = std::to_string(nodes.itemsOrEmpty().size()) + " devices, " +
                       std::to_string(cables.itemsOrEmpty().size()) + " cables, " +
                       std::to_string(routes.itemsOrEmpty().size()) + " routes at revision " +
                       numberText(p.revision) + ".";
    Json a(Json::Object);
    a.set("projectId", Json(p.id));
    a.set("revision", Json(p.revision));
    a.set("nodes", std::move(nodes));
    a.set("cables", std::move(cables));
    a.set("routes", std::move(routes));
    if (!page.nextCursor.empty()) a.set("nextCursor", Json(page.nextCursor));
    return success(std::move(a), text);
}

ToolAnswer getDeviceSchema(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    const DeviceType* type = nullptr;
    const Device* node = nullptr;
    ToolAnswer refusal;
    if (!resolveTemplate(state, args, type, node, refusal)) return refusal;
    std::string prefix = args.text("prefix");
    if (!args.ok()) return args.error();

    // Indexes are kept instead of pointers because the same index picks the parameter from the
    // type and its current value from the node. This requires node->values to be in the order of
    // type->parameters.
    std::vector<int> matching;
    for (std::size_t i = 0; i < type->parameters.size(); ++i) {
        // An id shorter than the prefix doesn't match, and an empty prefix matches every
        // parameter.
        if (type->parameters[i].id.compare(0, prefix.size(), prefix) == 0) {
            matching.push_back(static_cast<int>(i));
        }
    }
    Page page;
    if (!pageFromArguments(args, matching.size(), 200, 100, "schema|" + type->id + "|" + prefix,
                           page, refusal)) {
        return refusal;
    }
    // The pins are not paged: each page carries the full set, and limit and total count parameters
    // only.
    Json pins(Json::Array);
    for (const Pin& p : type->pins) pins.push(pinJson(p));
    Json parameters(Json::Array);
    for (std::size_t i = page.begin; i < page.end; ++i) {
        int index = matching[i];
        // Without a node there are no current values, so the null pointer leaves parameterJson
        // with the type's description alone.
        parameters.push(parameterJson(type->parameters[index], node ? &node->values[index] : nullptr));
    }
    Json a(Json::Object);
    a.set("template", Json(type->id));
    a.set("pins", std::move(pins));
    a.set("parameters", std::move(parameters));
    if (!page.nextCursor.empty()) a.set("nextCursor", Json(page.nextCursor));
    a.set("total", Json(static_cast<double>(matching.size())));
    if (node != nullptr) a.set("node", Json(node->id));
    const std::string filter = prefix.empty() ? "" : " starting with \"" + prefix + "\"";
    // The page runs from begin up to but not including end, counted from 0. A begin of 100 and an
    // end of 130 therefore read as "parameters 101 to 130". An empty page gets its own wording,
    // since it would otherwise read "1 to 0".
    std::string text = page.begin == page.end
                           ? type->name + ": no parameters" + filter + "."
                           : type->name + ": parameters " + std::to_string(page.begin + 1) + " to " +
                                 std::to_string(page.end) + " of " + std::to_string(matching.size()) + filter + ".";
    return success(std::move(a), text);
}

ToolAnswer getPresets(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    const DeviceType* type = nullptr;
    const Device* node = nullptr;
    ToolAnswer refusal;
    if (!resolveTemplate(state, args, type, node, refusal)) return refusal;
    // The default 0 lies outside the permitted 1 to 128, so it can only mean that no slot was
    // given, and the loop below then takes all presets.
    double slot = args.integerIn("slot", 1, 128, 0);
    if (!args.ok()) return args.error();

    std::vector<const Preset*> matching;
    for (const Preset& p : type->presets) {
        if (slot == 0 || p.slot == slot) matching.push_back(&p);
    }
    Page page;
    // The default limit equals the largest one, so up to 128 presets come in a single page unless
    // the client asks for fewer. The slot is part of the context, which ties a cursor to the slot
    // it was made for.
    if (!pageFromArguments(args, matching.size(), 128, 128,
                           "presets|" + type->id + "|" + numberText(slot), page, refusal)) {
        return refusal;
    }
    Json presets(Json::Array);
    for (std::size_t i = page.begin; i < page.end; ++i) {
        const Preset& p = *matching[i];
        Json values(Json::Object);
        for (const auto& [id, value] : p.values) values.set(id, value);
        Json o(Json::Object);
        o.set("slot", Json(static_cast<double>(p.slot)));
        o.set("name", Json(p.name));
        o.set("fingerprint", Json(p.fingerprint));
        o.set("values", std::move(values));
        presets.push(std::move(o));
    }
    Json a(Json::Object);
    a.set("template", Json(type->id));
    a.set("presets", std::move(presets));
    if (!page.nextCursor.empty()) a.set("nextCursor", Json(page.nextCursor));
    // Counts all presets that match the slot, not just those on this page.
    a.set("total", Json(static_cast<double>(matching.size())));
    return success(std::move(a), type->name + ": " + std::to_string(matching.size()) + " presets.");
}

}  // namespace kst::standin
