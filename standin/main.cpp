// The stand-in Kestrum application for Linux. Without arguments it serves
// assistants on its socket; the options set its preferences, print the MCP
// configuration for an assistant's app, or stop a running instance.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "registration/registration.h"
#include "server/server.h"
#include "system/bundle.h"
#include "system/instance.h"
#include "system/preferences.h"
#include "tools/studio.h"

namespace {

using namespace kst::standin;

const char* const usageText =
    "usage: Kestrum                  serve assistants on the socket\n"
    "       Kestrum [--allow-assistants on|off] [--allow-launch on|off]\n"
    "               [--consent approve|deny|pair-only]\n"
    "                                set the preferences (at least one of them)\n"
    "       Kestrum --print-mcp-config [HOST]\n"
    "                                print the configuration for an assistant's app,\n"
    "                                in HOST's own form (an unknown HOST lists them)\n"
    "       Kestrum --stop           stop the running instance\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "Kestrum: %s\n", message.c_str());
    return 1;
}

bool locate(OwnBundle& bundle, std::string& home, std::string& error) {
    if (!findOwnBundle(bundle, error)) return false;
    if (!userHome(home)) {
        error = "finds no home directory for this user";
        return false;
    }
    return true;
}

bool parseSwitch(const std::string& text, bool& value) {
    if (text == "on" || text == "off") {
        value = text == "on";
        return true;
    }
    return false;
}

// The questions of pairing, plans and monitor ranges go to the policy in the
// preferences, read afresh for every question so it can be changed while
// the application runs.
AskUser policyFrom(const std::string& preferencesFile) {
    return [preferencesFile](Consent consent, const std::string&) {
        switch (readPreferences(preferencesFile).consent) {
            case ConsentPolicy::Approve: return true;
            case ConsentPolicy::Deny: return false;
            case ConsentPolicy::PairOnly: return consent == Consent::Pairing;
        }
        return false;
    };
}

// A helper that starts the application in the background hands down its
// own standard error (and whoever started it by hand may have handed down
// pipes). Holding those open would keep their readers, such as the
// assistant's app, waiting for an end that only comes when the application
// quits. Once serving there is nothing more to say, so standard input and
// output, and standard error unless it is a terminal, go to /dev/null.
void letGoOfStandardStreams() {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (!isatty(STDERR_FILENO)) dup2(null, STDERR_FILENO);
    close(null);
}

int serve() {
    OwnBundle bundle;
    std::string home;
    std::string error;
    if (!locate(bundle, home, error) || !prepareSocketFolder(home, error)) return fail(error);

    // SIGTERM and SIGINT arrive as readable data on a descriptor that the
    // poll loop watches, so stopping is an ordinary event of the loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return fail("cannot block the stop signals");
    int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopFd < 0) return fail("cannot watch the stop signals");
    signal(SIGPIPE, SIG_IGN);

    Instance instance;
    switch (instance.claim(socketFolderOf(home), bundle.identifier, error)) {
        case Instance::Claim::AlreadyRunning: return 0;
        case Instance::Claim::Failed: return fail(error);
        case Instance::Claim::Serving: break;
    }
    letGoOfStandardStreams();
    Studio studio(bundle.version, policyFrom(preferencesPath(home, bundle.identifier)));
    int status = 0;
    {
        Server server(studio, instance.listenFd(), stopFd);
        status = server.run();
    }
    instance.release();
    close(stopFd);
    return status == 0 ? 0 : fail("waiting for connections failed");
}

int setPreferences(const PreferenceChanges& changes) {
    OwnBundle bundle;
    std::string home;
    std::string error;
    if (!locate(bundle, home, error) || !writePreferences(home, bundle.identifier, changes, error)) {
        return fail(error);
    }
    const std::string path = preferencesPath(home, bundle.identifier);
    Preferences now = readPreferences(path);
    std::printf("%s\n", path.c_str());
    std::printf("  McpEnabled      %s  (assistants may use Kestrum)\n", now.mcpEnabled ? "on " : "off");
    std::printf("  McpLaunch       %s  (assistants may start Kestrum)\n", now.mcpLaunch ? "on " : "off");
    std::printf("  StandinConsent  %s\n", consentPolicyName(now.consent));
    return 0;
}

// The hosts and their names, for a user who named none of them.
int listHosts(const std::string& asked) {
    std::fprintf(stderr, "Kestrum: no assistant's app is called \"%s\"; one of:\n", asked.c_str());
    for (const kst::registration::Host& host : kst::registration::hosts()) {
        std::fprintf(stderr, "  %-16.*s%.*s\n", static_cast<int>(host.name.size()), host.name.data(),
                     static_cast<int>(host.title.size()), host.title.data());
    }
    return 2;
}

// Where the text goes, for the user who reads it on the terminal.
void sayWhere(const kst::registration::Host& host) {
    using kst::registration::Form;
    const int titleLength = static_cast<int>(host.title.size());
    const int placeLength = static_cast<int>(host.place.size());
    switch (host.form) {
        case Form::Command:
            std::fprintf(stderr, "Kestrum: for %.*s, run this in a terminal\n", titleLength, host.title.data());
            break;
        case Form::OwnFile:
            std::fprintf(stderr, "Kestrum: for %.*s, save this as %.*s\n", titleLength, host.title.data(),
                         placeLength, host.place.data());
            break;
        case Form::Entry:
            std::fprintf(stderr, "Kestrum: for %.*s, add this to %.*s (merged with what is there)\n",
                         titleLength, host.title.data(), placeLength, host.place.data());
            break;
    }
}

// Without a host: the common mcpServers document. With one: that host's
// text on standard output and where it goes on standard error.
int printMcpConfig(const std::string* hostName) {
    using kst::registration::Registration;
    if (hostName != nullptr && !kst::registration::hostNamed(*hostName)) return listHosts(*hostName);
    OwnBundle bundle;
    std::string error;
    if (!findOwnBundle(bundle, error)) return fail(error);
    const std::string helper = bundle.path + "/Contents/Helpers/kestrum-mcp";
    const Registration registration = hostName != nullptr ? kst::registration::registrationFor(*hostName, helper)
                                       : kst::registration::commonDocument(helper);
    if (registration.failure != Registration::Failure::None) {
        return fail("cannot write the helper's path " + helper + " in a configuration");
    }
    std::fputs(registration.text.c_str(), stdout);
    if (hostName != nullptr) sayWhere(registration.host);
    return 0;
}

int stop() {
    OwnBundle bundle;
    std::string home;
    std::string error;
    if (!locate(bundle, home, error)) return fail(error);
    if (stopInstance(socketFolderOf(home), bundle.identifier, bundle.executable) == StopResult::StillRunning) {
        return fail("the running instance did not stop within 5 seconds");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return serve();
    if (args.size() <= 2 && args[0] == "--print-mcp-config") {
        return printMcpConfig(args.size() == 2 ? &args[1] : nullptr);
    }
    if (args.size() == 1 && args[0] == "--stop") return stop();

    PreferenceChanges changes;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        bool on = false;
        if (option == "--allow-assistants" && !changes.mcpEnabled && parseSwitch(value, on)) {
            changes.mcpEnabled = on;
        } else if (option == "--allow-launch" && !changes.mcpLaunch && parseSwitch(value, on)) {
            changes.mcpLaunch = on;
        } else if (ConsentPolicy policy; option == "--consent" && !changes.consent &&
                                         parseConsentPolicy(value, policy)) {
            changes.consent = policy;
        } else {
            return usage();
        }
    }
    return setPreferences(changes);
}
