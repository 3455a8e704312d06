// Reading the project: pagination and prefix filters over the large mixer,
// the catalogue query, routes, and pairing.
#include <gtest/gtest.h>

#include <set>

#include "studio_session.h"

namespace kst::standin::testing {
namespace {

// Reads the project through a StudioSession and checks listings, routes and pairing. Long listings
// are followed page by page: the nextCursor of one answer goes into the next request through
// withCursor, which leaves it out for the first page and needs at least one member before it. The
// ids seen are kept in a set and compared with total, so a gap or a repeat shows. Every page must
// send the same filter again, because a cursor belongs to its listing. Routes are picked out of a
// graph by their two ends, and the last test changes client and approval in mid-session.
std::string withCursor(const std::string& membersBefore, const std::string& cursor) {
    return "{" + membersBefore + (cursor.empty() ? "" : ",\"cursor\":\"" + cursor + "\"") + "}";
}

// The pointer leads into graph, so the caller must keep the answer in a variable for as long as it
// uses the route. Null means that no route joins these two pins in this direction.
const Json* findRoute(const Json& graph, const std::string& from, const std::string& to) {
    for (const Json& r : graph.get("routes").itemsOrEmpty()) {
        std::string f = std::string(r.get("from").itemsOrEmpty()[0].textOrEmpty()) + " " + std::string(r.get("from").itemsOrEmpty()[1].textOrEmpty());
        std::string t = std::string(r.get("to").itemsOrEmpty()[0].textOrEmpty()) + " " + std::string(r.get("to").itemsOrEmpty()[1].textOrEmpty());
        if (f == from && t == to) return &r;
    }
    return nullptr;
}

TEST(StudioReading, LargeMixerPagesCoverEveryParameterExactlyOnce) {
    StudioSession s;
    std::set<std::string> seen;
    std::string cursor;
    double total = -1;
    int pages = 0;
    do {
        Json a = s.call("get_device_schema", withCursor("\"node\":\"dev-2\",\"limit\":200", cursor));
        ASSERT_EQ(StudioSession::code(a), "") << a.dump();
        total = a.get("total").number();
        for (const Json& p : a.get("parameters").itemsOrEmpty()) {
            // insert reports false for an id already in the set, which would mean that two pages
            // overlap.
            EXPECT_TRUE(seen.insert(std::string(p.get("id").textOrEmpty())).second) << "twice: " << p.get("id").textOrEmpty();
            EXPECT_NE(p.get("value").kind(), Json::Null) << "a node's schema carries values";
        }
        // The last page has a null nextCursor, which reads as empty text and ends the loop.
        cursor = a.get("nextCursor").textOrEmpty();
        // Ends the test if the cursor never runs out, as it would if a page led back to itself.
        ASSERT_LT(++pages, 100);
    } while (!cursor.empty());
    EXPECT_GE(total, 2000);
    // With no repeats above, equal counts mean that no parameter was missed.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
    // Rounds up to whole pages: 2000 parameters give 10 pages and 2001 give 11. A spare empty page
    // at the end would fail here.
    EXPECT_EQ(pages, static_cast<int>((total + 199) / 200));
    EXPECT_TRUE(seen.count("ch1.gain") && seen.count("ch64.mute") && seen.count("bus2.level"));
}

TEST(StudioReading, PrefixSelectsParametersByTheStartOfTheirId) {
    struct Case {
        const char* prefix;
        double total;
    };
    // The dot matters: "ch1." takes one channel, while "ch1" would also match an id such as
    // ch12.gain. A prefix may also end in the middle of an id, and one that matches nothing gives
    // an empty list, not an error.
    for (const Case& c : {Case{"ch1.", 32}, Case{"bus2", 2}, Case{"ch64.bus8", 1}, Case{"monitor.", 1},
                          Case{"nothing", 0}}) {
        StudioSession s;
        Json a = s.call("get_device_schema",
                        std::string("{\"template\":\"mixer.64\",\"limit\":200,\"prefix\":\"") + c.prefix + "\"}");
        EXPECT_EQ(a.get("total").number(), c.total) << c.prefix;
        EXPECT_EQ(a.get("parameters").itemsOrEmpty().size(), static_cast<std::size_t>(c.total)) << c.prefix;
        for (const Json& p : a.get("parameters").itemsOrEmpty()) {
            // rfind from position 0 can match only at the very start, so the result is 0 exactly
            // when the id begins with the prefix.
            EXPECT_EQ(p.get("id").textOrEmpty().rfind(c.prefix, 0), 0u) << p.get("id").textOrEmpty();
            EXPECT_EQ(p.get("value").kind(), Json::Null) << "a template has no values";
        }
        // Every total here is below the limit of 200, so one page holds it all.
        EXPECT_EQ(a.get("nextCursor").kind(), Json::Null) << c.prefix;
    }
}

TEST(StudioReading, CursorContinuesOnlyItsOwnListing) {
    StudioSession s;
    Json first = s.call("get_device_schema", R"({"node":"dev-2","prefix":"ch1.","limit":5})");
    std::string cursor(first.get("nextCursor").textOrEmpty());
    ASSERT_FALSE(cursor.empty());

    Json next = s.call("get_device_schema", "{\"node\":\"dev-2\",\"prefix\":\"ch1.\",\"limit\":5,\"cursor\":\"" + cursor + "\"}");
    ASSERT_EQ(next.get("parameters").itemsOrEmpty().size(), 5u);
    // The first page held five parameters, so this is the sixth one of the channel.
    EXPECT_EQ(next.get("parameters").itemsOrEmpty()[0].get("id").textOrEmpty(), "ch1.gate.threshold");

    // The real cursor is tried under another prefix and with another tool, and two made-up ones
    // are tried as well. Each must be refused, since going on from a wrong place would skip or
    // repeat entries unnoticed.
    for (const std::string& bad : {"{\"node\":\"dev-2\",\"prefix\":\"ch2.\",\"cursor\":\"" + cursor + "\"}",
                                   std::string(R"({"node":"dev-2","cursor":"c5.00000000"})"),
                                   std::string(R"({"node":"dev-2","cursor":"anything"})"),
                                   "{\"scope\":\"catalog\",\"cursor\":\"" + cursor + "\"}"}) {
        std::string tool = bad.find("scope") != std::string::npos ? "list_devices" : "get_device_schema";
        EXPECT_EQ(StudioSession::code(s.call(tool, bad)), "INVALID_CURSOR") << bad;
    }
}

TEST(StudioReading, CatalogueQueryIgnoresCaseAndPagesCoverTheCatalogue) {
    StudioSession s;
    Json mixers = s.call("list_devices", R"({"scope":"catalog","query":"MIXER"})");
    EXPECT_EQ(mixers.get("total").number(), 2);

    std::set<std::string> seen;
    std::string cursor;
    double total = 0;
    do {
        Json a = s.call("list_devices", withCursor("\"scope\":\"catalog\",\"limit\":5", cursor));
        total = a.get("total").number();
        for (const Json& d : a.get("devices").itemsOrEmpty()) EXPECT_TRUE(seen.insert(std::string(d.get("template").textOrEmpty())).second);
        cursor = a.get("nextCursor").textOrEmpty();
    } while (!cursor.empty() && seen.size() < 100);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(seen.count("hw.interface-8x8"), 0u) << "hardware cannot be added, so it is not offered";

    // Without a scope the tool lists the devices placed in the project, not the catalogue.
    Json placed = s.call("list_devices");
    EXPECT_EQ(placed.get("total").number(), 5);
    EXPECT_EQ(placed.get("devices").itemsOrEmpty()[2].get("name").textOrEmpty(), "Kestrum AI");
}

TEST(StudioReading, RoutesTellSetFromPossibleAndNameWhatBlocks) {
    StudioSession s;
    Json graph = s.call("get_graph");
    // No single cable joins these pins; the route runs through the mixer dev-2.
    const Json* mic = findRoute(graph, "dev-1 o0", "dev-4 i0");
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->get("state").textOrEmpty(), "set");
    EXPECT_EQ(mic->get("through").itemsOrEmpty()[0].textOrEmpty(), "dev-2");

    const Json* muted = findRoute(graph, "dev-1 o2", "dev-4 i0");
    ASSERT_NE(muted, nullptr);
    // The cables are there but the channel is muted, so the route is possible and names the
    // parameter that would have to change.
    EXPECT_EQ(muted->get("state").textOrEmpty(), "possible");
    EXPECT_EQ(muted->get("blockedBy").itemsOrEmpty()[0].get("parameter").textOrEmpty(), "ch3.mute");

    const Json* bus = findRoute(graph, "dev-1 o0", "dev-5 i0");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(findRoute(graph, "dev-1 o3", "dev-4 i0"), nullptr) << "no cable, no route";

    Json some = s.call("get_graph", R"({"nodes":["dev-4"]})");
    EXPECT_EQ(some.get("nodes").itemsOrEmpty().size(), 1u);
    // Filtering by a node keeps the cables that touch it, and dev-4 is only ever their far end.
    for (const Json& c : some.get("cables").itemsOrEmpty()) EXPECT_EQ(c.get("to").itemsOrEmpty()[0].textOrEmpty(), "dev-4");
    EXPECT_EQ(StudioSession::code(s.call("get_graph", R"({"nodes":["dev-99"]})")), "UNKNOWN_DEVICE");
    EXPECT_EQ(StudioSession::code(s.call("get_graph", R"({"projectId":"prj-other"})")), "UNKNOWN_PROJECT");
}

TEST(StudioReading, PairingIsAskedOnceAndARefusalLeavesOnlyCapabilities) {
    StudioSession s;
    s.approvePairing = false;
    EXPECT_EQ(StudioSession::code(s.call("get_status")), "USER_DECLINED");
    // Capabilities are answered even after a refusal, so a client can always find out whether the
    // app is there.
    EXPECT_EQ(StudioSession::code(s.call("get_capabilities")), "");
    EXPECT_EQ(s.call("get_capabilities").get("app").textOrEmpty(), "available");

    s.approvePairing = true;
    // The refused attempt above may have asked too, so the count starts again here.
    s.questions = 0;
    EXPECT_EQ(StudioSession::code(s.call("get_status")), "");
    EXPECT_EQ(StudioSession::code(s.call("list_devices")), "");
    EXPECT_EQ(s.questions, 1) << "paired once, asked once";

    s.client.name = "another-client";
    // With refusal switched on, a success could only come from the first client's pairing being
    // carried over.
    s.approvePairing = false;
    EXPECT_EQ(StudioSession::code(s.call("get_status")), "USER_DECLINED") << "pairing is per client";
    // This client is not paired, yet it hears UNKNOWN_TOOL and not USER_DECLINED: the name is
    // checked first, so nobody is asked about a tool that does not exist.
    EXPECT_EQ(StudioSession::code(s.call("no_such_tool")), "UNKNOWN_TOOL");
}

}  // namespace
}  // namespace kst::standin::testing
